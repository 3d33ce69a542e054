/*
 * Supplies constant rows that turn numbers and texts into names and factors. Sensor is searched by
 * text and the search yields a row number, while Gain_info and Measures are indexed by row through
 * functions that fall back to a default when the index is too large. The lookups work with row
 * positions, not with the code fields. Nothing here changes at run time, so no set-up call is
 * needed.
 */
#include "tables.h"

#include <cctype>
#include <cstring>

#include "records.h"

// Row order matters because the earliest fitting row wins: AC-7/3i stands before AC-7/3, whose
// text would fit it too. An empty make or model fits any text, so the row with both empty must
// stay last.
const SENSOR_T Sensor[SENSOR_ROWS] = {
    {0, "-------", "-------", "", 0, 0, 0, 0},
    {1, "Optical", "", "Optical-Mechan", 0, 0, 0, 0},
    {2, "Kinemetrics", "FBA-1", "FBA-1", 0, 0, 0, 0},
    {3, "Kinemetrics", "FBA-3", "FBA-3", 0, 0, 0, 0},
    {4, "Kinemetrics", "FBA-11", "FBA-11", 0, 0, 0, 0},
    {5, "Kinemetrics", "FBA-13", "FBA-13", 0, 0, 0, 0},
    {6, "Kinemetrics", "FBA-13DH", "FBA-13DH", 0, 0, 0, 0},
    {7, "Kinemetrics", "FBA-23", "FBA-23", 0, 0, 0, 0},
    {8, "Kinemetrics", "FBA-23DH", "FBA-23DH", 0, 0, 0, 0},
    {20, "Kinemetrics", "Episensor", "ES", 0, 0, 0, 0},
    {21, "Kinemetrics", "Episensor US-U", "ES-U", 0, 0, 0, 0},
    {50, "Sprengnether", "FBX-23", "FBX-23", 0, 0, 0, 0},
    {51, "Sprengnether", "FBX-26", "FBX-26", 0, 0, 0, 0},
    {100, "Terratech", "SSA 120", "SSA 120", 0, 0, 0, 0},
    {101, "Terratech", "SSA 220", "SSA 220", 0, 0, 0, 0},
    {102, "Terratech", "SSA 320", "SSA 320", 0, 0, 0, 0},
    {150, "Wilcoxon", "731A", "731A", 0, 0, 0, 0},
    {200, "Guralp", "CMG-5", "CMG-5", 0, 0, 0, 0},
    {250, "Kol", "AC-7/1", "AC-7/1", 900, 0.1, 2.4, 10},
    {255, "Kol", "AC-7/3i", "AC-7/3i", 900, 0.1, 1.2, 5},
    {251, "Kol", "AC-7/3", "AC-7/3", 900, 0.1, 2.4, 10},
    {252, "Kol", "AC-7/BH", "AC-7/BH", 900, 0.1, 2.4, 10},
    {253, "Kol", "AC-8/1", "AC-8/1", 1300, 0.1, 1.6, 10},
    {254, "Kol", "AC-8/3", "AC-8/3", 1300, 0.1, 1.6, 10},
    {256, "Kol", "AC-9000", "AC-9000", 900, 0.1, 2.4, 10},
    {900, "Accelerometer", "Other", "Unknown Accel.", 0, 0, 0, 0},
    {1001, "Kinemetrics", "SS-1", "SS-1", 0, 0, 0, 0},
    {1050, "Sprengnether", "S-3000", "S-3000", 0, 0, 0, 0},
    {1201, "Guralp", "CMG-1", "CMG-1", 0, 0, 0, 0},
    {1202, "Guralp", "CMG-3T", "CMG-3T", 0, 0, 0, 0},
    {1203, "Guralp", "CMG-3ESP", "CMG-3ESP", 0, 0, 0, 0},
    {1204, "Guralp", "CMG-40", "CMG-40", 0, 0, 0, 0},
    {1250, "Strecheisen", "STS-1", "STS-1", 0, 0, 0, 0},
    {1251, "Strecheisen", "STS-2", "STS-2", 0, 0, 0, 0},
    {1300, "Mark", "L-4", "L-4", 0, 0, 0, 0},
    {1301, "Mark", "L-22D", "L-22D", 0, 0, 0, 0},
    {1900, "Seismometer", "Other", "Unknown Seism.", 0, 0, 0, 0},
    {3000, "Pressure", "", "Pressure Snsr.", 0, 0, 0, 0},
    {3500, "Dilatometer", "", "Dilatometer", 0, 0, 0, 0},
    {4000, "Displacement", "Relative", "Rel. Displcmt.", 0, 0, 0, 0},
    {4500, "Rotational", "", "Rotatnl. Snsr.", 0, 0, 0, 0},
    {9000, "", "", "Unknown Sensor", 0, 0, 0, 0},
};

// The row number is the gain index, so rows cannot be moved. The second figure is the factor in
// decibels, 20*log10(factor): 100 gives 40.
const GAIN_INFO_T Gain_info[GAIN_ROWS] = {
    {1, 0},         {1, 0},         {8, 18.06f}, {32, 30.1f}, {128, 42.14f}, {512, 54.19f},
    {2048, 66.23f}, {8192, 78.27f}, {100, 40},   {1, 0},      {3.98f, 12},   {15.85f, 24},
    {63.1f, 36},    {251.19f, 48},  {1000, 60},  {1, 0},
};

const MEASURES_T Measures[MEASURES_ROWS] = {
    {0, "???"},
    {1, "Seconds"},
    {2, "G"},
    {3, "Seconds&G"},
    {4, "cM/Sec/Sec"},
    {5, "cM/Sec"},
    {6, "cM"},
    {7, "Inches/Sec/Sec"},
    {8, "Inches/Sec"},
    {9, "Inches"},
    {10, "gallons"},
    {11, "mG"},
    {12, "uG"},
    {23, "Degrees/Sec/Sec"},
    {24, "Degrees/Sec"},
    {25, "Degrees"},
    {50, "counts"},
    {51, "Volts"},
    {52, "mV"},
    {60, "PSI"},
    {80, "uStrain"},
    {0, ""},
};

const UNITS_T Units[5] = {
    {' ', "Unknown"}, {'A', "M/S**2"}, {'D', "M"}, {'G', "G"}, {'V', "M/S"},
};

const char Bw_units[6] = " munp";

const double FSA[6] = {0, 3.75, 5, 10, 20, 1000};

// Names are padded with blanks to ten characters.
const char* const Months_str[12] = {
    "January   ", "February  ", "March     ", "April     ", "May       ", "June      ",
    "July      ", "August    ", "September ", "October   ", "November  ", "December  ",
};

// Days before each month, with the leap year in the second row. The columns past December run on
// into the next year, which lets Doy2MD place a day number beyond the year's end.
const int16_t Months_doy[2][15] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365, 396, 424},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366, 397, 425},
};

namespace {

// The table text, ignoring case, is a prefix of the channel's text.
bool prefix_fits(const char* table, const char* text) {
    for (; *table; ++table, ++text) {
        if (!*text) return false;
        // The casts matter: tolower is undefined for a negative char, which a byte above 127 can
        // be.
        if (std::tolower(static_cast<unsigned char>(*table)) !=
            std::tolower(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

}  // namespace

// Make and model must both fit the same row. "KINEMETRICS Inc" with "SS-1A" gives row 26, whose
// code is 1001.
uint16_t Sensor_find(const char* make, const char* model) {
    for (uint16_t row = 0; row < SENSOR_ROWS; ++row)
        if (prefix_fits(Sensor[row].make, make) && prefix_fits(Sensor[row].model, model)) return row;
    return SENSOR_ROWS - 1;  // not reached: the last row fits anything
}

uint16_t Sensor_find(const CHNLST_T* chn) {
    // The record's texts are fixed arrays; bound the scan by them.
    char make[sizeof chn->sensor_make + 1];
    char model[sizeof chn->sensor_model + 1];
    std::memcpy(make, chn->sensor_make, sizeof chn->sensor_make);
    // A text that fills its array has no terminating zero; the extra byte supplies one.
    make[sizeof chn->sensor_make] = '\0';
    std::memcpy(model, chn->sensor_model, sizeof chn->sensor_model);
    model[sizeof chn->sensor_model] = '\0';
    return Sensor_find(make, model);
}

float Gain_factor(unsigned gain_index) {
    return gain_index < GAIN_ROWS ? Gain_info[gain_index].factor : 1.0f;
}

const char* Measure_name(unsigned measure_index) {
    return measure_index < MEASURES_ROWS - 1 ? Measures[measure_index].name : Measures[0].name;
}
