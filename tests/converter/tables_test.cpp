// Sensor lookup by make and model, gain factors, unit names and the lesser
// constant tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "channels.h"
#include "records.h"
#include "state.h"
#include "tables.h"
#include "tracefiles.h"

// A row matches when its make and model are both prefixes of the channel's texts, ignoring case.
// The first match wins, so a longer model listed after its own prefix is not reached, while
// AC-7/3i in row 19 is, as it stands before AC-7/3. An empty model in a row fits anything, and row
// 41 takes whatever matches nothing.
TEST(Tables, SensorFindTakesTheFirstRowWhoseTextsArePrefixes) {
    struct Case {
        const char* make;
        const char* model;
        unsigned row;
    };
    const Case cases[] = {
        {"kinemetrics inc", "fba-23dh", 7},  // FBA-23DH stays behind FBA-23
        {"KINEMETRICS", "FBA-11", 2},        // and FBA-11 behind FBA-1
        {"Kinemetrics", "Episensor US-U", 9},
        {"Kin", "FBA-1", 41},  // channel text shorter than the row's
        {"Kol", "AC-7/3i", 19},
        {"Kol", "AC-7/3", 20},
        {"Kol", "AC-7/3x", 20},
        {"kol", "ac-9000", 24},
        {"Pressure gauge", "anything", 37},
        {"Pressure", "", 37},
        {"", "FBA-23", 41},
        {"-------", "-------", 0},
        {"Optical", "", 1},
        {"Unknown", "x", 41},
    };
    for (const Case& c : cases) EXPECT_EQ(Sensor_find(c.make, c.model), c.row) << c.make << "/" << c.model;

    EXPECT_EQ(Sensor[19].code, 255);
    EXPECT_EQ(Sensor[19].vpu, 1.2);
    EXPECT_EQ(Sensor[19].fsa, 5.0);
    EXPECT_EQ(Sensor[22].freq, 1300.0);
    EXPECT_STREQ(Sensor[41].name, "Unknown Sensor");
    EXPECT_STREQ(Sensor[9].name, "ES");

    // From a channel record, whose texts fill their arrays without a terminator.
    CHNLST_T chn{};
    // The make becomes "Kol" followed by K's and the model is padded with blanks. Both must still
    // match by prefix, without reading past the arrays.
    std::memset(chn.sensor_make, 'K', sizeof chn.sensor_make);
    std::memcpy(chn.sensor_make, "Kol", 3);
    std::memset(chn.sensor_model, ' ', sizeof chn.sensor_model);
    std::memcpy(chn.sensor_model, "AC-8/3", 6);
    EXPECT_EQ(Sensor_find(&chn), 23);
}

namespace {

// The gain line of a trace header for a channel of that gain row.
std::string gain_line(unsigned gain_index) {
    state_reset();
    EVTLST_T ev{};
    // Copies five blanks and the terminator.
    std::memcpy(ev.station, "     ", 6);
    std::memset(ev.chn_info, ' ', sizeof ev.chn_info);
    CHNLST_T ch{};
    ch.event = &ev;
    ch.gain_index = uint8_t(gain_index);
    std::memcpy(ch.first_time, "2003123101530250", 17);
    ch.file = std::tmpfile();
    if (!ch.file) return "no scratch file";
    Asc_dhdr_out(&ch);
    // `hdr_len` is set by `Asc_dhdr_out` and tells how much to read back.
    std::string text(ch.hdr_len, '\0');
    std::rewind(ch.file);
    text.resize(std::fread(text.data(), 1, text.size(), ch.file));
    std::fclose(ch.file);
    size_t at = text.find("$Gain=");
    // Without a gain line the whole header is returned, so a failing check shows it.
    return at == std::string::npos ? text : text.substr(at, text.find('\n', at) + 1 - at);
}

}  // namespace

TEST(Tables, GainFactorsAndUnitNames) {
    const float factors[16] = {1,   1, 8,     32,     128,   512,     2048, 8192,
                               100, 1, 3.98f, 15.85f, 63.1f, 251.19f, 1000, 1};
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(Gain_factor(i), factors[i]) << i;
    // An index past the table gives factor 1.
    EXPECT_EQ(Gain_factor(16), 1.0f);
    // As the trace header shows them.
    const char* const shown[17] = {" 1.000",   " 1.000",   " 8.000",   "32.000", "128.000", "512.000",
                                   "2048.000", "8192.000", "100.000",  " 1.000", " 3.980",  "15.850",
                                   "63.100",   "251.190",  "1000.000", " 1.000", " 1.000"};
    // Factors are padded to six characters with three decimals; longer ones such as 2048.000 take
    // the room they need.
    for (unsigned i = 0; i < 17; ++i) EXPECT_EQ(gain_line(i), std::string("$Gain=") + shown[i] + "\r\n") << i;

    EXPECT_STREQ(Measure_name(0), "???");
    EXPECT_STREQ(Measure_name(13), "Degrees/Sec/Sec");
    EXPECT_STREQ(Measure_name(20), "uStrain");
    EXPECT_STREQ(Measure_name(21), "???");  // the closing entry has no name
    EXPECT_STREQ(Measure_name(500), "???");
    EXPECT_EQ(Measures[MEASURES_ROWS - 1].code, 0);
}

TEST(Tables, LesserTables) {
    EXPECT_EQ(Units[1].code, 'A');
    EXPECT_STREQ(Units[1].name, "M/S**2");
    EXPECT_STREQ(Units[0].name, "Unknown");
    EXPECT_STREQ(Bw_units, " munp");
    EXPECT_EQ(FSA[1], 3.75);
    EXPECT_EQ(FSA[5], 1000.0);
    for (const char* m : Months_str) EXPECT_EQ(std::strlen(m), 10u);
    EXPECT_STREQ(Months_str[8], "September ");
    // Days up to the end of each month, with the first index 1 for leap years. February gives 31 +
    // 29 = 60. Entries past 12 run into the next year: 366 + 31 + 28 = 425.
    EXPECT_EQ(Months_doy[0][12], 365);
    EXPECT_EQ(Months_doy[1][2], 60);
    EXPECT_EQ(Months_doy[1][14], 425);
}
