// The packet loop: reads the input block by block, hands each packet to the
// handler of its type and closes what is still open at the end of the input.
#pragma once

#include <cstdint>

// 0 after reading a whole block, 29 at the end of the input (nothing or a
// partial block left); a read error ends the run with status 21.
int Blk_read(uint8_t* buffer);

// The packet loop over the whole input; 0 at its end.
unsigned kv_cvt();
