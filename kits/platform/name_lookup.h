#pragma once

#include <QString>

// Host-name resolution through the system resolver. Blocking and thread-safe; meant for a
// thread of its own (the reachability probe), never the GUI thread.
namespace name_lookup {

// Whether the resolver finds at least one address for host. An empty name never resolves.
bool resolves(const QString& host);

}  // namespace name_lookup
