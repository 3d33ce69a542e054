// Standard descriptors 0, 1 and 2, made sure to be open before a program
// opens anything: a closed one would be handed to the first file opened, and
// the program's console text or diagnostics would be written into that file.
#pragma once

namespace textio {

// Gives each closed one of descriptors 0, 1 and 2 /dev/null, read-only for 0
// and write-only for 1 and 2. Returns -1 when all three are open afterwards,
// else the descriptor that could not be given /dev/null (it and those above
// it are left as they were).
int ensure_std_streams();

}  // namespace textio
