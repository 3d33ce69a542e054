// Detail text of each packet type, written below its summary line in the
// unit log. Each routine reads only the 1024-byte packet (EH/ET also the
// gain table) and never reads outside it.
#pragma once

#include <cstdint>
#include <cstdio>

void log_eh_et(FILE* file, const uint8_t* packet);
void log_nh_nt(FILE* file, const uint8_t* packet);
void log_sc(FILE* file, const uint8_t* packet);
void log_ds(FILE* file, const uint8_t* packet);
void log_cd(FILE* file, const uint8_t* packet);
void log_om(FILE* file, const uint8_t* packet);
void log_ad(FILE* file, const uint8_t* packet);
void log_dr(FILE* file, const uint8_t* packet);
void log_fd(FILE* file, const uint8_t* packet);   // writes nothing

// Older EH/ET body layout; not used by the conversion.
void log_ehet(FILE* file, const uint8_t* packet);
// Disk-format counters from twelve big-endian 32-bit words; not used by the
// conversion.
void log_dk_fmt(FILE* file, const uint8_t* record);
