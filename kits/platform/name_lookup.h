#pragma once

#include <QString>

// Host-name resolution through the system resolver. Blocking and thread-safe; meant for a
// thread of its own (the reachability probe), never the GUI thread.
namespace name_lookup {

// Which addresses to ask the resolver for. Asking for any family sends an A and an AAAA query
// for every lookup; IPv4 alone sends only the A query.
enum class AddressFamily { IPv4, Any };

// Whether the resolver finds at least one address of the family for host. An empty name never
// resolves.
bool resolves(const QString& host, AddressFamily family);

}  // namespace name_lookup
