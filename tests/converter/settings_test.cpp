// Settings file: sections, keys, values and the channel designators, read
// into unit and channel records; then the values that reach the trace file.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "channels.h"
#include "kv_test.h"
#include "kvgen.h"
#include "records.h"
#include "settings.h"
#include "state.h"
#include "tool_run.h"

namespace {

using testsupport::ScratchDir;

// Fixture for reading one settings file through the two passes. A test writes the text with ini(),
// takes a unit record from unit(), then channel records from channel(). That order matters, as the
// channel pass starts at the offset the unit pass leaves in ini_pos.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { state_reset(); }

    // Each call overwrites the same file, so one test can go through several texts. Records taken
    // earlier keep the offset of the old text, so take a new unit after each call.
    void ini(const std::string& text) {
        dir_.write("kvu.ini", text);
        std::snprintf(::Run.FileIni, sizeof ::Run.FileIni, "%s", dir_.file("kvu.ini").c_str());
    }

    UNITLST_T unit(uint16_t id) {
        // The record starts zeroed, so a position field that is still 0 afterwards had no setting
        // accepted for it.
        UNITLST_T u{};
        u.unit_id = id;
        Unit_ini(&u);
        return u;
    }

    // A channel record as a new channel has it before the event header.
    CHNLST_T channel(UNITLST_T& u, uint16_t number) {
        CHNLST_T c{};
        // Chn_ini gets only the channel record, so the section offset reaches it through this
        // pointer. The returned copy still points at the caller's unit, which must outlive it.
        c.unit = &u;
        c.unit_id = u.unit_id;
        c.channel = number;
        c.band = ' ';
        c.inst_type = ' ';
        // Axis letters repeat every three channels: channel 0 gets Z, channel 41 gets E (41 % 6 =
        // 5).
        c.axis = "ZNEZNE"[number % 6];
        c.bits = 24;
        Chn_ini(&c);
        return c;
    }

    // Both passes on the settings file at path: each prints the warning
    // followed by the path, and the records keep their defaults.
    void expect_each_pass_warns(const std::string& path, const std::string& warning) {
        std::snprintf(::Run.FileIni, sizeof ::Run.FileIni, "%s", path.c_str());
        // One capture spans both passes, hence the warning and path are expected twice in a row.
        testing::internal::CaptureStdout();
        UNITLST_T u = unit(1);
        CHNLST_T c = channel(u, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), warning + path + warning + path);
        EXPECT_EQ(u.latitude, 0.0);
        EXPECT_EQ(c.bits, 24);
    }

    ScratchDir dir_;
};

TEST_F(Settings, NoFileKeepsDefaultsSilently) {
    // The name carries the same suffix a run shows for a missing file, so it names nothing on
    // disk. Both passes must take that as "no settings" and print nothing.
    std::snprintf(::Run.FileIni, sizeof ::Run.FileIni, "%s - not found; using defaults",
                  dir_.file("kvu.ini").c_str());
    testing::internal::CaptureStdout();
    UNITLST_T u = unit(0x00A3);
    CHNLST_T c = channel(u, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(u.latitude, 0.0);
    EXPECT_EQ(u.ini_pos, 0u);
    EXPECT_EQ(c.bits, 24);
    EXPECT_EQ(c.axis, 'Z');
}

TEST_F(Settings, FileThatCannotBeOpenedWarnsEachTime) {
    // A socket exists but cannot be opened as a file, even by root.
    std::string path = dir_.file("kvu.ini");
    // Binding the socket is what creates the entry at the path. The path has to fit the short
    // fixed array sun_path, or the entry would get a cut-off name.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    expect_each_pass_warns(path, "\nWARNING: Unable to open the INI file ");
    close(fd);
}

// Only a regular file is read: a FIFO (even one with its text waiting) or a
// device put at the name would hold the run or never end.
TEST_F(Settings, OnlyARegularFileIsRead) {
    std::string path = dir_.file("kvu.ini");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening for both reading and writing succeeds on Linux with no other end present, where a
    // non-blocking open for writing alone would fail. While this descriptor is open, a reader
    // would find the text and then no end of file.
    int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Both values differ from the defaults (0.0 and 24 bits), so either one showing up in a record
    // would prove that the FIFO was read.
    const char text[] = "[0001]\nLatitude=19.5\nCh1Res=16\n";
    ASSERT_EQ(write(writer, text, sizeof text - 1), ssize_t(sizeof text - 1));
    for (const std::string& p : {path, std::string("/dev/zero")}) {
        std::snprintf(::Run.FileIni, sizeof ::Run.FileIni, "%s", p.c_str());
        testing::internal::CaptureStdout();
        UNITLST_T u = unit(1);
        CHNLST_T c = channel(u, 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << p;
        EXPECT_EQ(u.latitude, 0.0) << p;
        EXPECT_EQ(c.bits, 24) << p;
    }
    // Closed only after the loop: the waiting text is lost once the last descriptor of a FIFO
    // closes.
    close(writer);
}

// A line longer than any settings file has ends the reading, with a warning;
// what came before it counts.
TEST_F(Settings, AnEndlessLineEndsTheReading) {
    // The 5000 characters pass the limit of 4096. Latitude lies before them and counts, Longitude
    // lies after them and stays 0. Only the unit pass runs here, so one warning is expected.
    ini("[0001]\nLatitude=19.5\n" + std::string(5000, 'x') + "\nLongitude=7\n");
    testing::internal::CaptureStdout();
    UNITLST_T u = unit(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nWARNING: A line of more than 4096 characters in the INI file " + dir_.file("kvu.ini") +
                  "; the rest is not read");
    EXPECT_EQ(u.latitude, 19.5);
    EXPECT_EQ(u.longitude, 0.0);
}

TEST_F(Settings, SectionByTagIgnoringCase) {
    // Neither tag in this lead-in opens the section for 00A3: the first lacks the leading zeros,
    // the second has a blank before the bracket. Latitude=2 must therefore not appear.
    const std::string head = "; stations of the valley\r\n[A3]\r\nLatitude=1\r\n [00A3]\r\nLatitude=2\r\n";
    ini(head +
        "[00a3] the lower-case tag opens it\r\nLatitudeDeg=0\r\nLatitude=19.5\r\n"
        "Latitude=20.5\r\nLongitude= -99.125 ;west\r\nAltitude=2240\r\n"
        " [0000] a blank first: no end\r\nAltitude=1\r\n[FFFF]\r\nLongitude=7\r\n"
        "[00A3]\r\nLongitude=5\r\n");
    UNITLST_T u = unit(0x00A3);
    EXPECT_EQ(u.latitude, 19.5);      // first non-zero value
    EXPECT_EQ(u.longitude, -99.125);  // [FFFF] ends the section
    EXPECT_EQ(u.altitude, 2240.0);
    EXPECT_EQ(u.ini_pos, head.size());  // offset of the tag line

    UNITLST_T other = unit(0xFFFF);
    EXPECT_EQ(other.longitude, 7.0);
    // A unit without a section keeps offset 0, the same value a section at the very start of the
    // file gives.
    UNITLST_T none = unit(0x0042);
    EXPECT_EQ(none.ini_pos, 0u);
    EXPECT_EQ(none.latitude, 0.0);
}

TEST_F(Settings, OnlyTheFirstSectionOfAUnitIsRead) {
    // The second section differs in both keys, so an FSA of 2 or a resolution of 16 would show
    // that reading went on into it.
    ini("[1A2B]\nCh1FSA=1\n[1A2B]\nCh1FSA=2\nCh1Res=16\n");
    UNITLST_T u = unit(0x1A2B);
    CHNLST_T c = channel(u, 0);
    EXPECT_EQ(c.fsa, 1.0);
    EXPECT_EQ(c.bits, 24);
}

TEST_F(Settings, ChannelPassStartsAtTheRememberedSection) {
    // The channel pass reads from the unit's offset on: pointed at the
    // second section of the unit, it reads that one and keeps the offset.
    const std::string first = "[0001]\nCh1FSA=1\n";
    ini(first + "[0001]\nCh1FSA=2\n");
    UNITLST_T u = unit(1);
    EXPECT_EQ(u.ini_pos, 0u);
    EXPECT_EQ(channel(u, 0).fsa, 1.0);
    // The first section is 16 characters long (7 for the tag line, 9 for the key line), so 16 is
    // exactly where the second tag begins.
    u.ini_pos = uint32_t(first.size());
    EXPECT_EQ(channel(u, 0).fsa, 2.0);
    EXPECT_EQ(u.ini_pos, first.size());
    u.ini_pos = uint32_t(first.size() + 1);  // inside the tag line: no section
    // From offset 17 the text starts with "0001]", which is no tag. The pass neither searches back
    // from the start of the file nor corrects the offset, so the FSA stays 0.
    EXPECT_EQ(channel(u, 0).fsa, 0.0);
    EXPECT_EQ(u.ini_pos, first.size() + 1);
}

TEST_F(Settings, ChannelDesignators) {
    ini("[0001]\n"
        "Ch1FSA=1.5\nch01Depth=2.5\n"  // 1 and 01: channel 0
        "ChAFSA=3.5\nCh10Depth=4.5\n"  // A and 10: channel 9
        "Ch0FSA=9\n"                   // names no channel
        "ChaFSA=5.5\n"                 // 'a' is channel 42
        "Ch!FSA=9\nCh\n");
    UNITLST_T u = unit(1);
    // Designators count from 1, records from 0. Letters go by character code from A = 10, so 'a',
    // 32 codes later, is 42 and fills record 41. The last two lines of the file have no usable
    // designator or key and must simply be passed over.
    CHNLST_T c0 = channel(u, 0), c9 = channel(u, 9), c41 = channel(u, 41), c1 = channel(u, 1);
    EXPECT_EQ(c0.fsa, 1.5);
    EXPECT_EQ(c0.depth, 2.5);
    EXPECT_EQ(c9.fsa, 3.5);
    EXPECT_EQ(c9.depth, 4.5);
    EXPECT_EQ(c41.fsa, 5.5);
    EXPECT_EQ(c1.fsa, 0.0);
}

TEST_F(Settings, ValuesCommentsAndWidths) {
    // The line, or lines, go under the tag [0001]; the check then sees the record of channel 0.
    struct Case {
        const char* line;
        std::function<void(const CHNLST_T&)> check;
    };
    // SeisComp holds 4 characters and the last value wins, though an empty one changes nothing
    // while blanks clear it. Leading blanks go, trailing ones stay. Whole numbers wrap to the
    // field's width: 300 becomes 300 - 256 = 44 in 8 bits, -1 becomes 65535 in 16 unsigned bits,
    // and 4294967297 (2^32 + 1) becomes 1.
    const Case cases[] = {
        {"Ch1SeisComp=ABCDEFG", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, "ABCD"); }},
        {"Ch1SeisComp=XY\nCh1SeisComp=ZW", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, "ZW"); }},
        {"Ch1SeisComp= AB ;x", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, "AB "); }},
        {"Ch1SeisComp=Q\nCh1SeisComp=", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, "Q"); }},
        {"Ch1SeisComp=Q\nCh1SeisComp=   ", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, ""); }},
        {"Ch1SeisComp=;Main", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, "Main"); }},
        {"Ch1SeisComp ABC", [](const CHNLST_T& c) { EXPECT_STREQ(c.seiscomp, ""); }},
        {"Ch1Azm=-1", [](const CHNLST_T& c) { EXPECT_EQ(c.azimuth, 65535); }},
        {"Ch1Dip=65535", [](const CHNLST_T& c) { EXPECT_EQ(c.dip, -1); }},
        {"Ch1Res=300", [](const CHNLST_T& c) { EXPECT_EQ(c.bits, 44); }},
        {"Ch1SnsSN=4294967297", [](const CHNLST_T& c) { EXPECT_EQ(c.sensor_sn, 1u); }},
        {"Ch1Type=n\nCh1Axis=n\nCh1Band=hx",
         [](const CHNLST_T& c) {
             // Only the type is raised to upper case; axis and band keep the case as written, and
             // band takes just the first character.
             EXPECT_EQ(c.inst_type, 'N');
             EXPECT_EQ(c.axis, 'n');
             EXPECT_EQ(c.band, 'h');
         }},
        {"Ch1FSA=2.5e1x\nCh1Depth=abc",
         [](const CHNLST_T& c) {
             // A number is read as far as it makes sense: "2.5e1x" gives 25 and the x is dropped,
             // while "abc" gives 0.
             EXPECT_EQ(c.fsa, 25.0);
             EXPECT_EQ(c.depth, 0.0);
         }},
        {"Ch1FSA=\t-.5", [](const CHNLST_T& c) { EXPECT_EQ(c.fsa, -0.5); }},
        {"Ch1FSA=nan\nCh1Depth=inf",
         [](const CHNLST_T& c) {
             // Words that C number parsing would accept as not-a-number or infinity must leave the
             // field at 0.
             EXPECT_EQ(c.fsa, 0.0);
             EXPECT_EQ(c.depth, 0.0);
         }},
        {"Ch1SnsMake=First\nCh1SnsMake=Second",
         [](const CHNLST_T& c) { EXPECT_STREQ(c.sensor_make, "First"); }},
        {"Ch1SnsMake=123456789012345678901234567890123\nCh1SnsModel=123456789012345678",
         [](const CHNLST_T& c) {
             // The make is cut to 30 characters and the model to 14. Unlike SeisComp, the first
             // make given is kept.
             EXPECT_STREQ(c.sensor_make, "123456789012345678901234567890");
             EXPECT_STREQ(c.sensor_model, "12345678901234");
         }},
        {"Ch1SnsVPU=0\nCh1SnsVPU=1.5\nCh1SnsVPU=2.5",
         [](const CHNLST_T& c) { EXPECT_EQ(c.sensor_vpu, 1.5); }},
    };
    for (const Case& k : cases) {
        ini(std::string("[0001]\n") + k.line + "\n");
        // The unit pass is repeated for each text, giving every case fresh records with none of
        // the previous values.
        UNITLST_T u = unit(1);
        SCOPED_TRACE(k.line);
        k.check(channel(u, 0));
    }
}

TEST_F(Settings, SensorLookupNeedsTheMakeFirst) {
    // Model before make: looked up with an empty make, the unknown row;
    // a second model line below the make finds the row.
    ini("[0001]\nCh1SnsModel=AC-7/1\nCh1SnsMake=Kol\nCh1SnsModel=AC-7/1\n"
        "Ch2SnsModel=AC-7/1\nCh2SnsMake=Kol\n"
        "Ch3SnsMake=Kol\nCh3SnsVPU=2.0\nCh3SnsModel=AC-7/1\n"
        "Ch4SnsMake=Kol\nCh4SnsModel=AC-7/1\nCh4SnsVPU=2.0\nCh4SnsModel=AC-8/1\n");
    UNITLST_T u = unit(1);
    // The lookup happens at the model line and fills only values still at zero. Channel 2
    // therefore keeps its own 2.0 volts but takes the other values from the row. Channel 3 gets
    // 2.4 from the row first, so its later 2.0 is ignored; its second model line changes the text
    // but not the row.
    CHNLST_T c0 = channel(u, 0), c1 = channel(u, 1), c2 = channel(u, 2), c3 = channel(u, 3);
    EXPECT_EQ(c0.sensor_index, 18);
    EXPECT_EQ(c0.sensor_vpu, 2.4);
    EXPECT_EQ(c1.sensor_index, 41);
    EXPECT_EQ(c1.sensor_vpu, 0.0);
    EXPECT_EQ(c2.sensor_index, 18);
    EXPECT_EQ(c2.sensor_vpu, 2.0);  // above the model line: wins
    EXPECT_EQ(c2.sensor_freq, 900.0);
    EXPECT_EQ(c2.sensor_damp, 0.1);
    EXPECT_EQ(c2.sensor_fsa, 10.0);
    EXPECT_EQ(c3.sensor_index, 18);  // the first row found stays
    EXPECT_EQ(c3.sensor_vpu, 2.4);
    EXPECT_STREQ(c3.sensor_model, "AC-8/1");
}

TEST_F(Settings, LongLinesAreReadInPiecesOf99) {
    // 99 characters, then the rest of the line as a line of its own.
    std::string pad(99 - 1, 'x');
    // The semicolon and 98 fillers make up the first piece of 99, a comment. The next piece then
    // begins at "Ch1FSA=4.5" and counts as a setting.
    std::string line1 = ";" + pad + "Ch1FSA=4.5" + std::string(41, ' ') + "\n";
    // Here the second piece begins with a bracket, which closes the section, so Ch1Res=16 below it
    // is not read and the 24 bits remain.
    std::string line2 = ";" + pad + "[rest ends the section" + std::string(29, ' ') + "\n";
    ASSERT_EQ(line1.size(), 151u);
    ini("[0001]\n" + line1 + "Ch1Depth=1\n" + line2 + "Ch1Res=16\n");
    UNITLST_T u = unit(1);
    CHNLST_T c = channel(u, 0);
    EXPECT_EQ(c.fsa, 4.5);
    EXPECT_EQ(c.depth, 1.0);
    EXPECT_EQ(c.bits, 24);
}

TEST_F(Settings, BadFilesEndWithoutHarm) {
    std::string binary;
    // As 37 is odd, each run of 256 steps produces every byte value once, so the text contains
    // NULs, line ends and brackets among the rest.
    for (int i = 0; i < 4096; ++i) binary += char((i * 37 + 11) % 256);
    const std::string texts[] = {
        binary,
        "[0001]\n" + binary + "\nCh1FSA=3\n",
        "[0001]" + std::string(100000, 'C'),  // no newline at all
        "[0001]\nCh1FSA=3",                   // last line without newline
        std::string("[0001]\nCh1\0FSA=9\nCh1Depth=3\n", 27),
    };
    // Nothing is compared in this loop; it passes when both passes return for each text. The
    // values are checked below for two of them.
    for (const std::string& t : texts) {
        ini(t);
        UNITLST_T u = unit(1);
        CHNLST_T c = channel(u, 0);
        (void)c;
    }
    ini("[0001]\nCh1FSA=3");
    UNITLST_T u = unit(1);
    EXPECT_EQ(channel(u, 0).fsa, 3.0);
    // The length is given because the text would otherwise end at the NUL. 27 characters stop
    // right after "Depth=3", before the newline. The NUL cuts its own line short, so no FSA is
    // set, yet the next line still counts.
    ini(std::string("[0001]\nCh1\0FSA=9\nCh1Depth=3\n", 27));
    UNITLST_T v = unit(1);
    CHNLST_T c = channel(v, 0);
    EXPECT_EQ(c.fsa, 0.0);
    EXPECT_EQ(c.depth, 3.0);
}

// ---------------------------------------------------------------- whole runs

kvgen::PacketFile one_event(uint16_t unit = 0x0A01) {
    // Builds an event header and one data packet of three samples for each of channels 0 and 1,
    // with sequence numbers 1 to 3 and no closing packet.
    kvgen::PacketFile f;
    kvgen::Header h;
    h.type = "EH";
    h.unit = unit;
    h.time = kvgen::Time{2008, 123, 14, 5, 0, 0};
    h.seq = 1;
    kvgen::Packet eh(h);
    kvgen::EventBody b;
    b.first_time = "2008123140500000";
    // With this field blank, volts seen in a trace header must come from the settings file.
    for (auto& c : b.chn) c.svpu = "      ";  // no volts per unit in the header
    kvgen::set_event_body(eh, b);
    f.add(eh);
    for (unsigned ch = 0; ch < 2; ++ch) {
        h.type = "DT";
        h.seq = 2 + ch;
        h.channel = ch;
        kvgen::Packet p(h);
        int32_t x[3] = {5, -5, 7};
        kvgen::encode_dt(p, kvgen::Encoding::Int16, x, 3, 0);
        f.add(p);
    }
    return f;
}

// Channel 1 gets its volts by way of the sensor lookup, channel 2 directly without naming a
// sensor. The lower-case tag must still match unit 0A01.
const char kIni[] =
    "; test stations\r\n"
    "[0a01] valley station\r\n"
    "Latitude=19.5\r\nLongitude=-99.25\r\nAltitude=2240 ; metres\r\n"
    "Ch1SnsMake=Kol\r\nCh1SnsModel=AC-7/1\r\n"
    "Ch2SnsVPU=1.75\r\n";

// A scratch directory holding the one-event packet file. Programs run with it as working
// directory, so a kvu.ini placed there is found and the traces land there too.
struct Tree {
    ScratchDir dir;
    explicit Tree(uint16_t unit = 0x0A01) { one_event(unit).save(dir.file("ev.pkt")); }
    testsupport::RunResult run(const std::string& program, const std::vector<std::string>& env) {
        return testsupport::run(program, {"ev.pkt", "-LN"}, dir.path(), "", env);
    }
    // Channels count from 1 here: trace(1) is the packet channel 0. The name has no unit number in
    // it, so it also fits a tree built for unit 0.
    std::string trace(int channel) {
        return dir.read("2008123140500000_KOL01_1_" + std::to_string(channel) + ".atr");
    }
};

TEST(SettingsRun, PositionAndSensorVoltsReachTheTraceHeader) {
    Tree t;
    t.dir.write("stations.ini", kIni);
    testsupport::RunResult r = t.run(testsupport::bin("kvtext"), {"KVU=stations.ini"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n       INI File : stations.ini\n"), std::string::npos) << r.out;
    kvtest::expect_fixture("settings/channel1.atr", t.trace(1));
    std::string second = t.trace(2);
    EXPECT_NE(second.find("\r\n$SensorVPU= 1.750 ???             \r\n$LLA=19.500 -99.250 2240.0\r\n"),
              std::string::npos)
        << second;
}

TEST(SettingsRun, UnitIdZeroReadsTheFFFFSection) {
    Tree t(0x0000);
    // The two sections hold different latitudes, so -12.5 in the trace shows that unit 0 went to
    // FFFF and not to its literal tag. Longitude and altitude are not set and print as zero.
    t.dir.write("kvu.ini", "[0000]\r\nLatitude=1\r\n[ffff]\r\nLatitude=-12.5\r\nCh1SnsVPU=0.5\r\n");
    testsupport::RunResult r = t.run(testsupport::bin("kvtext"), {"KVU=kvu.ini"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string trace = t.trace(1);
    EXPECT_NE(trace.find("\r\n$SensorVPU= 0.500 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("\r\n$LLA=-12.500  0.000    0.0\r\n"), std::string::npos) << trace;
}

TEST(SettingsRun, SearchOrder) {
    // A KVU already set around the test would outrank both directories tried below.
    if (std::getenv("KVU")) GTEST_SKIP() << "KVU is set in this environment";
    const std::string lla = "$LLA=19.500 -99.250 2240.0\r\n";
    {  // the working directory's kvu.ini
        Tree t;
        t.dir.write("kvu.ini", kIni);
        testsupport::RunResult r = t.run(testsupport::bin("kvtext"), {});
        EXPECT_NE(r.out.find("INI File : " + t.dir.file("kvu.ini") + "\n"), std::string::npos) << r.out;
        EXPECT_NE(t.trace(1).find(lla), std::string::npos);
    }
    {  // KVU first, even when it names no file
        Tree t;
        t.dir.write("kvu.ini", kIni);
        testsupport::RunResult r = t.run(testsupport::bin("kvtext"), {"KVU=elsewhere.ini"});
        EXPECT_NE(r.out.find("INI File : elsewhere.ini - not found; using defaults\n"), std::string::npos)
            << r.out;
        // The working directory does hold a kvu.ini with a position, so zeros here prove there is
        // no falling back to it once KVU is set.
        EXPECT_NE(t.trace(1).find("$LLA= 0.000  0.000    0.0\r\n"), std::string::npos) << t.trace(1);
    }
    {  // then the program's own directory
        Tree t;
        t.dir.write("prog/kvu.ini", kIni);
        // The program is copied so that its own directory is one the test controls. The working
        // directory has no kvu.ini this time, leaving only the one beside the copy to be found.
        std::filesystem::copy_file(testsupport::bin("kvtext"), t.dir.file("prog/kvtext"));
        std::filesystem::permissions(t.dir.file("prog/kvtext"), std::filesystem::perms::owner_all);
        testsupport::RunResult r = t.run(t.dir.file("prog/kvtext"), {});
        EXPECT_NE(r.out.find("INI File : " + t.dir.file("prog/kvu.ini") + "\n"), std::string::npos) << r.out;
        EXPECT_NE(t.trace(1).find(lla), std::string::npos);
    }
}

}  // namespace
