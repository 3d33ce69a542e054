// Constant tables of sensors, preamplifier gains and measurement units, and
// the few lesser tables that go with them.
#pragma once

#include <cstdint>

struct CHNLST_T;

struct SENSOR_T {
    uint16_t code;
    const char* make;
    const char* model;
    const char* name;
    double freq;
    double damp;
    double vpu;
    double fsa;
};

struct GAIN_INFO_T {
    float factor;
    float db;
};

struct MEASURES_T {
    uint16_t code;
    const char* name;
};

struct UNITS_T {
    char code;
    const char* name;
};

constexpr unsigned SENSOR_ROWS = 42;
constexpr unsigned GAIN_ROWS = 16;
constexpr unsigned MEASURES_ROWS = 22;

extern const SENSOR_T Sensor[SENSOR_ROWS];
extern const GAIN_INFO_T Gain_info[GAIN_ROWS];
extern const MEASURES_T Measures[MEASURES_ROWS];

// Row of Sensor whose make and model are case-blind prefixes of the given
// texts; the last row fits anything.
uint16_t Sensor_find(const char* make, const char* model);
// The same for the sensor make and model of a channel record.
uint16_t Sensor_find(const CHNLST_T* chn);

// Gain factor of a row of Gain_info; 1 for an index outside the table.
float Gain_factor(unsigned gain_index);
// Unit name of a row of Measures; "???" for an index outside the table.
const char* Measure_name(unsigned measure_index);

// Never read by the conversion (Months_doy only by Doy2MD, which it never
// calls).

extern const UNITS_T Units[5];
extern const char Bw_units[6];
extern const double FSA[6];
extern const char* const Months_str[12];
extern const int16_t Months_doy[2][15];
