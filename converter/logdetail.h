// Detail text of each packet type, written below its summary line in the
// unit log. Each routine reads only the 1024-byte packet (EH/ET also the
// gain table) and never reads outside it.
#pragma once

#include <cstdint>
#include <cstdio>

// EH/ET: station, position, rate, clock, the four times, the channel table
// and the QXR lines; only the first text when the byte count is 57 or less.
void log_eh_et(FILE* file, const uint8_t* packet);
// NH/NT: the four times, rate, stream name and the QXR lines.
void log_nh_nt(FILE* file, const uint8_t* packet);
// SC: the experiment and station lines, then each channel entry in use.
void log_sc(FILE* file, const uint8_t* packet);
// DS: each of the four stream descriptions in use, with its trigger.
void log_ds(FILE* file, const uint8_t* packet);
// CD: the calibration lines, the step lines when the step is on.
void log_cd(FILE* file, const uint8_t* packet);
// OM: the operating-mode lines, then each wake sequence in use.
void log_om(FILE* file, const uint8_t* packet);
// AD: channels, sample interval, data format and record length.
void log_ad(FILE* file, const uint8_t* packet);
// DR: the directory lines, then as many entries as it counts and the packet holds.
void log_dr(FILE* file, const uint8_t* packet);
// FD: writes nothing.
void log_fd(FILE* file, const uint8_t* packet);

// Never called by the conversion.

// EH/ET of an older body layout: four times, rate, trigger, 16 bit weights.
void log_ehet(FILE* file, const uint8_t* packet);
// Disk-format counters from twelve big-endian 32-bit words, three lines.
void log_dk_fmt(FILE* file, const uint8_t* record);
