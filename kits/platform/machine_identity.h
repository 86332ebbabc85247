#pragma once

#include <QString>

// This computer's identity from Linux sources, in the shapes the Windows queries give.
namespace machine_identity {

// The processor signature and feature flags of CPUID leaf 1 as sixteen upper-case hex digits,
// EDX then EAX (the form of the Windows processor id). Read with the unprivileged CPUID
// instruction, so no root and no helper tool are needed. Empty where the instruction is missing.
QString processorId();

// The hardware address of the first interface (by system index) that is up, not the loopback and
// has a non-zero address, as "AA:BB:CC:DD:EE:FF"; empty when there is none.
QString primaryMacAddress();

}  // namespace machine_identity
