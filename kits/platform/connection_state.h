#pragma once

// The system's own view of whether it has a network connection: some interface that is up,
// running, not the loopback and holds an address. Says nothing about the internet beyond it.
namespace connection_state {

bool hasActiveInterface();

}  // namespace connection_state
