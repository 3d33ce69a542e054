/*
 * Turns packet bodies into labelled text lines for the unit log. Each public routine wraps the
 * given file in a Text and prints fixed-width fields found at fixed offsets, one by one or from
 * tables of Field through lines. Most fields are text copied as it stands; the directory and
 * disk-format routines convert binary numbers with be16 and be32 first. Repeated entries sit at a
 * fixed stride, except in log_dr, where each entry gives its own length. No state is kept between
 * calls, so the routines can run in any order.
 */
#include "logdetail.h"

#include <cstring>

#include "logs.h"
#include "packet.h"
#include "tables.h"
#include "timetext.h"

using kvlog::Text;

namespace {

unsigned be16(const uint8_t* p) { return reverse(p, 2); }
uint32_t be32(const uint8_t* p) { return reverse(p, 4); }

// One labelled line: label, then the text field of its width.
void line(Text& t, const char* label, const uint8_t* p, size_t width) { t.s(label).field(p, width).crlf(); }

// A 16-byte channel list: each byte as itself, a blank as '_'.
void chn_list(Text& t, const uint8_t* p) {
    for (int i = 0; i < 16; ++i) t.ch(p[i] == ' ' ? '_' : p[i]);
    t.crlf();
}

// One row of a layout table. The offset counts from the base handed to lines, which is the packet
// for some tables and a single entry or parameter area for others.
struct Field {
    unsigned off;
    unsigned width;
    const char* label;
};

void lines(Text& t, const uint8_t* base, const Field* f, size_t n) {
    for (size_t i = 0; i < n; ++i) line(t, f[i].label, base + f[i].off, f[i].width);
}

// Takes the row count from the array itself, so a table can gain or lose rows without a count to
// update.
template <size_t N>
void lines(Text& t, const uint8_t* base, const Field (&f)[N]) {
    lines(t, base, f, N);
}

// Lines shared by the EH/ET and NH/NT details.
void sample_rate(Text& t, const uint8_t* pkt, bool qxr) {
    // A QXR packet has an 8-character rate and gets no trigger line; Evt_info makes the same
    // distinction when it reads these fields.
    line(t, "   Sample rate            : ", pkt + EH_RATE, qxr ? 8 : 4);
    if (!qxr) line(t, "   Trigger type           : ", pkt + EH_TRIGGER, 4);
}

void four_times(Text& t, const uint8_t* pkt) {
    line(t, "   Trigger time           : ", pkt + 96, 16);
    line(t, "   First sample time      : ", pkt + EH_FIRST_TIME, 16);
    line(t, "   Detrigger time         : ", pkt + 128, 16);
    line(t, "   Last sample time       : ", pkt + EH_LAST_TIME, 16);
}

// The nine QXR lines of EH/ET ("DAU") and NH/NT ("CRU"); they differ in
// two labels only.
void qxr_lines(Text& t, const uint8_t* pkt, bool cru) {
    const char* const dau[] = {
        "   QXR-DAU Version        : ", "   QXR-DAU Xmitter Freq   : ", "   QXR-DAU Xmitter Id     : ",
        "   QXR-DAU Xmitter Site   : ", "   QXR-DAU Sensor         : ", "   QXR-DAU Receiver Site  : ",
        "   QXR-DAU Propagatn Delay: ", "   QXR-DAU Data Chn       : ", "   QXR-DAU Data Chn Positn: "};
    const char* const crux[] = {
        "   QXR-CRU Version        : ", "   QXR-CRU Xmitter Freq   : ", "   QXR-CRU Xmitter Id     : ",
        "   QXR-CRU Xmitter Site   : ", "   QXR-CRU (Xmitter Freq) : ", "   QXR-CRU Site           : ",
        "   QXR-CRU Propagatn Delay: ", "   QXR-CRU Data Chn       : ", "   QXR-CRU Data Chn Positn: "};
    // Labels, offsets and widths are matched by index, so a change to one list needs the same
    // change in the others, including both label sets.
    const char* const* l = cru ? crux : dau;
    // The fields are not all adjacent: the one at 1000 ends at 1008 and the next starts at 1012.
    // The last ends at 1022, just inside the packet.
    static const unsigned off[] = {960, 968, 976, 984, 992, 1000, 1012, 1016, 1018};
    static const unsigned width[] = {8, 8, 8, 8, 8, 8, 4, 2, 4};
    for (int i = 0; i < 9; ++i) line(t, l[i], pkt + off[i], width[i]);
}

// Gain code: one hexadecimal digit after any white space, never past the
// packet. Returns -1 when there is no digit.
int gain_code(const uint8_t* pkt, size_t at) {
    while (at < PACKET_SIZE && (pkt[at] == ' ' || (pkt[at] >= '\t' && pkt[at] <= '\r'))) ++at;
    // Reached when white space fills the rest of the packet; the test must come before the byte is
    // read.
    if (at >= PACKET_SIZE) return -1;
    return hex_digit(char(pkt[at]));
}

// Prints one row of the channel table. The packet keeps a separate array of sixteen elements for
// each column, so every column has its own start and stride: for i = 2 the name is at 662, the bit
// weight at 176, the true weight at 304 and the gain code at 418. The blanks between fields line
// up with the heading that log_eh_et writes.
void channel_row(Text& t, const uint8_t* pkt, int i, unsigned first) {
    t.s("    Chn ").dec(first + i, 2, ' ').s("(").field(pkt + 656 + 3 * i, 3).s(") : ");
    t.field(pkt + 160 + 8 * i, 8).s("  ").field(pkt + 288 + 8 * i, 8).s("  ");
    // The code is an index into Gain_info, so the negative result must be caught before the
    // lookup; such a channel shows '?' in the same six-character column.
    int g = gain_code(pkt, 416 + i);
    if (g < 0)
        t.s("     ?");
    else
        t.fmt("%6.0f", double(Gain_info[g].factor));
    t.s("  ").ch(pkt[432 + i]).s("    ").ch(pkt[448 + i]).s("  ").field(pkt + 464 + 4 * i, 4);
    t.s("     ").ch(pkt[528 + i]).s("  ").field(pkt + 544 + 6 * i, 6).s("  ").ch(pkt[640 + i]).crlf();
}

}  // namespace

void log_eh_et(FILE* file, const uint8_t* pkt) {
    Text t(file);
    // The byte count is packed decimal: bytes 0x00 0x57 give 57 and end after the one text, while
    // 0x00 0x58 goes on to the full detail.
    if (bcd2i(pkt + HDR_BYTE_COUNT, 2) <= 57) {
        line(t, "", pkt + 24, 31);
        return;
    }
    bool qxr = pkt_qxr(pkt);
    // The fifth character of the name is stored apart from the first four and is joined to them
    // here.
    t.s("   Station Name           : ").field(pkt + EH_STATION, 4).ch(pkt[EH_STATION5]).crlf();
    line(t, "   Station Comment        : ", pkt + 862, 40);
    line(t, "   Position               : ", pkt + EH_POSITION, 26);
    line(t, "   Stream Name            : ", pkt + 64, 24);
    sample_rate(t, pkt, qxr);
    // The three names are padded to eight characters so that the text after them stays in the same
    // column.
    const char* source = pkt[57] == '2' ? "GPS     " : pkt[57] == '1' ? "Internal" : "Unknown ";
    t.s("   Time Source            : ").s(source).s("  Days since PLL ").ch(pkt[EH_CLOCK_DAYS]).crlf();
    four_times(t, pkt);
    line(t, "   Filter list            : ", pkt + 902, 16);
    line(t, "   Installed channels     : ", pkt + 860, 2);
    t.s("   Channel Info :  BitWght   TruWght    Gain  R  FSV  SEED  SFSV   SVPU   U\r\n");
    // Rows of a second-block packet are numbered 17 to 32 instead of 1 to 16.
    unsigned first = pkt_block2(pkt) ? 17 : 1;
    // A channel counts as present when the first character of its bit weight is not blank; an
    // absent one leaves no row, and the others keep their numbers.
    for (int i = 0; i < 16; ++i)
        if (pkt[160 + 8 * i] != ' ') channel_row(t, pkt, i, first);
    if (qxr) {
        qxr_lines(t, pkt, false);
        line(t, "   QXR-DAU Overscale Count: ", pkt + 954, 6);
    }
}

void log_nh_nt(FILE* file, const uint8_t* pkt) {
    Text t(file);
    bool qxr = pkt_qxr(pkt);
    four_times(t, pkt);
    sample_rate(t, pkt, qxr);
    line(t, "   Stream Name            : ", pkt + 64, 24);
    // The last argument selects the CRU labels; offsets and widths are the same as for EH and ET.
    if (qxr) qxr_lines(t, pkt, true);
}

void log_sc(FILE* file, const uint8_t* pkt) {
    // These offsets count from the start of the packet. The last field ends at 202, where the
    // channel entries begin.
    static const Field head[] = {
        {16, 2, "     Experiment Number            : "},   {18, 24, "     Experiment Name              : "},
        {42, 40, "     Experiment Comment           : "},  {82, 4, "     Station Number               : "},
        {86, 24, "     Station Name                 : "},  {110, 40, "     Station Comment              : "},
        {150, 12, "     DAS Model                    : "}, {162, 12, "     DAS Serial Number            : "},
        {174, 14, "     Experiment Start             : "}, {188, 4, "     Time Clock Type              : "},
        {192, 10, "     Time Clock S/N               : "},
    };
    // These offsets count from the start of a channel entry. The last field ends at 146, which is
    // the stride of the loop below, so a changed entry layout must change both.
    static const Field chn[] = {
        {0, 2, "      Channel Number              : "},   {2, 10, "      Channel Name                : "},
        {12, 10, "      Azimuth                     : "}, {22, 10, "      Inclination                 : "},
        {32, 10, "      X Coordinate                : "}, {42, 10, "      Y Coordinate                : "},
        {52, 10, "      Z Coordinate                : "}, {62, 4, "      Unit type for X, Y          : "},
        {66, 4, "      Unit type for Z             : "},  {70, 4, "      Preamp Gain                 : "},
        {74, 12, "      Sensor Model                : "}, {86, 12, "      Sensor Serial Number        : "},
        {98, 40, "      Comments                    : "}, {138, 8, "      Bit-count Voltage           : "},
    };
    Text t(file);
    lines(t, pkt, head);
    // The five entries start at 202, 348, 494, 640 and 786, and the last ends at 932, inside the
    // packet.
    for (int k = 0; k < 5; ++k) {
        const uint8_t* e = pkt + 202 + 146 * k;
        // An unused entry is skipped and does not end the list, so a used one after it is still
        // printed.
        if (e[0] == ' ') continue;
        t.crlf();
        lines(t, e, chn);
    }
    t.crlf();
}

void log_ad(FILE* file, const uint8_t* pkt) {
    Text t(file);
    t.s("     Channels Included            : ");
    chn_list(t, pkt + 18);
    line(t, "     Sample Interval              : ", pkt + 34, 8);
    line(t, "     Data Format                  : ", pkt + 42, 2);
    line(t, "     Record Length                : ", pkt + 44, 8);
    t.crlf();
}

void log_om(FILE* file, const uint8_t* pkt) {
    // Only a capital 'Y' reads as enabled; a blank, a lower-case letter or any other byte shows
    // Disabled. The power flags work alike, with Toggle for everything but 'O'.
    auto yes_no = [](uint8_t c) { return c == 'Y' ? "Enabled" : "Disabled"; };
    auto power = [](uint8_t c) { return c == 'O' ? "Always On" : "Toggle"; };
    Text t(file);
    line(t, "     Power State                  : ", pkt + 16, 2);
    line(t, "     Recording Mode               : ", pkt + 18, 2);
    t.s("     Primary Disk ID              : ").ch(pkt[20]).crlf();
    t.s("     Secondary Disk ID            : ").ch(pkt[21]).crlf();
    t.s("     Tape ID                      : ").ch(pkt[22]).crlf();
    t.s("     Auto-dump Device             : ").ch(pkt[23]).crlf();
    t.s("     Auto-dump on ET Block        : ").s(yes_no(pkt[24])).crlf();
    t.s("     Auto-dump in Serial Mode     : ").s(yes_no(pkt[25])).crlf();
    t.s("     Auto-dump Threshold          : ").field(pkt + 26, 2).s("%").crlf();
    t.s("     SCSI Powerdown Delay         : ").field(pkt + 28, 4).s(" seconds").crlf();
    t.s("     SCSI Disk Wrap               : ").s(yes_no(pkt[32])).crlf();
    t.s("     SCSI Directory               : ").s(yes_no(pkt[33])).crlf();
    t.s("     SCSI Device Power            : ").s(power(pkt[34])).crlf();
    t.s("     SCSI Termintor Power         : ").s(power(pkt[35])).crlf();
    t.s("     Wake Sequence Information\r\n");
    // Eight wake entries of 64 bytes start at 48 and end at 560. The lines below use the first 28
    // bytes of each.
    for (int k = 0; k < 8; ++k) {
        const uint8_t* e = pkt + 48 + 64 * k;
        if (e[0] == ' ') continue;
        t.crlf();
        line(t, "      Sequence number             : ", e, 2);
        line(t, "      Start time                  : ", e + 2, 12);
        line(t, "      Power Duration              :     ", e + 14, 6);
        line(t, "      Repeat Interval             :     ", e + 20, 6);
        line(t, "      Number of Intervals         : ", e + 26, 2);
    }
    t.crlf();
}

void log_cd(FILE* file, const uint8_t* pkt) {
    static const Field head[] = {
        {16, 14, "     Start Time                   : "}, {30, 8, "     Repeat Interval              : "},
        {38, 4, "     No of Intervals              : "},  {42, 8, "     Length of Intervals          : "},
        {50, 4, "     Step                         : "},
    };
    // Unlike the entry tables elsewhere, these offsets count from the packet start, because there
    // is a single step description.
    static const Field step[] = {
        {54, 8, "      Step Period                 : "},
        {62, 8, "      Step Size                   : "},
        {70, 8, "      Step Amplitude              : "},
        {78, 4, "      Step Output                 : "},
    };
    Text t(file);
    lines(t, pkt, head);
    // Compares two characters of the four-character step field, in all capitals or all lower case;
    // any other spelling leaves the step lines out.
    if (std::memcmp(pkt + 50, "ON", 2) == 0 || std::memcmp(pkt + 50, "on", 2) == 0) {
        t.crlf();
        lines(t, pkt, step);
    }
    t.crlf();
}

namespace {

// Trigger parameters of one stream description; p is the entry's byte +68.
void ds_trigger(Text& t, const uint8_t* type, const uint8_t* p) {
    // The type field has four characters and the name three, so a single leading blank is passed
    // over: " EVT" and "EVT " both match, and the comparison stays within the field.
    const uint8_t* name = type[0] == ' ' ? type + 1 : type;
    auto is = [name](const char* up, const char* low) {
        // Mixed case such as "Evt" matches no branch, and then no parameters are printed. The same
        // happens for an unknown type.
        return std::memcmp(name, up, 3) == 0 || std::memcmp(name, low, 3) == 0;
    };
    if (is("EVT", "evt")) {
        // Offsets start at 16 because the channel list fills the first 16 bytes of the parameters
        // and is printed ahead of the table. Bytes 50 to 57 have no line.
        static const Field f[] = {
            {16, 2, "      Minimum Channels            : "}, {18, 8, "      Trigger Window              : "},
            {26, 8, "      Pretrigger Length           : "}, {34, 8, "      Posttrigger Length          : "},
            {42, 8, "      Record Length               : "}, {58, 8, "      STA Length                  : "},
            {66, 8, "      LTA Length                  : "}, {74, 8, "      Mean Removal                : "},
            {82, 8, "      Trigger Ratio               : "}, {90, 8, "      Detrigger Ratio             : "},
            {98, 4, "      LTA hold                    : "},
        };
        t.s("      Trigger Channels            : ");
        chn_list(t, p);
        lines(t, p, f);
    } else if (is("TIM", "tim")) {
        // The same parameter bytes mean different things for each trigger type, so every branch
        // has its own layout. Here bytes 26 to 33 have no line.
        static const Field f[] = {
            {0, 14, "      Start Time                  : "},
            {14, 8, "      Repeat Interval             : "},
            {22, 4, "      Number of Intervals         : "},
            {34, 8, "      Record Length               : "},
        };
        lines(t, p, f);
    } else if (is("LEV", "lev")) {
        static const Field f[] = {
            {0, 8, "      Trigger Level               : "},
            {8, 8, "      Pretrigger Length           : "},
            {16, 8, "      Record Length               : "},
        };
        lines(t, p, f);
    } else if (is("CON", "con")) {
        line(t, "      Record Length               : ", p, 8);
    } else if (is("EXT", "ext") || is("RAD", "rad")) {
        line(t, "      Pretrigger Length           : ", p, 8);
        line(t, "      Record Length               : ", p + 8, 8);
    } else if (is("CRS", "crs")) {
        static const Field f[] = {
            {0, 2, "      Trigger Stream Number       : "},
            {2, 8, "      Pretrigger Length           : "},
            {10, 8, "      Record Length               : "},
        };
        lines(t, p, f);
    } else if (is("TML", "tml")) {
        // Eleven start times of 14 characters fill bytes 0 to 153, which puts the record length at
        // 154. It ends at 162, exactly the end of the 230-byte stream description.
        for (int j = 0; j < 11; ++j) {
            t.s("   Start Time ").dec(j + 1, 2).s("               : ").field(p + 14 * j, 14).crlf();
        }
        line(t, "      Record Length               : ", p + 154, 8);
    }
}

}  // namespace

void log_ds(FILE* file, const uint8_t* pkt) {
    Text t(file);
    // Four complete descriptions fit; a fifth would run past the packet.
    for (int k = 0; k < 4; ++k) {
        // The descriptions start at 16, 246, 476 and 706, and the last ends at 936; a fifth would
        // end at 1166.
        const uint8_t* e = pkt + 16 + 230 * k;
        if (e[0] == ' ') continue;
        line(t, "     Data Stream No               : ", e, 2);
        line(t, "     Data Stream Name             : ", e + 2, 24);
        t.s("     Channels Included            : ");
        chn_list(t, e + 26);
        line(t, "     Sample Rate                  : ", e + 42, 4);
        line(t, "     Data Format                  : ", e + 46, 2);
        line(t, "     Trigger Type                 : ", e + 64, 4);
        // The parameters follow directly after the four-character trigger type, and the type
        // decides how they are read.
        ds_trigger(t, e + 64, e + 68);
        t.crlf();
    }
}

namespace {

// A directory time: 7-bit year since 1984 and 25-bit seconds of the year,
// with a separate millisecond count; a zero word shows nothing.
void dr_time(Text& t, const char* label, const uint8_t* word, const uint8_t* ms) {
    // The label is written before the test, so a time that is not set still gets its line, with
    // nothing after the colon.
    t.s(label);
    uint32_t w = be32(word);
    if (w != 0) {
        char split[32];
        // secs_split leaves thirteen digits: year, day of year, hour, minute and second in widths
        // 4, 3, 2, 2 and 2. With 250 milliseconds, "1994123101530" prints as
        // 1994:123:10:15:30.250.
        secs_split(word, split);
        t.field(reinterpret_cast<const uint8_t*>(split), 4).s(":");
        t.field(reinterpret_cast<const uint8_t*>(split) + 4, 3).s(":");
        t.field(reinterpret_cast<const uint8_t*>(split) + 7, 2).s(":");
        t.field(reinterpret_cast<const uint8_t*>(split) + 9, 2).s(":");
        t.field(reinterpret_cast<const uint8_t*>(split) + 11, 2).s(".");
        t.dec(be16(ms), 3);
    }
    t.crlf();
}

}  // namespace

void log_dr(FILE* file, const uint8_t* pkt) {
    Text t(file);
    // A nonzero flag halves the two directory locations before printing: a stored 2048 shows as
    // 1024. With a zero flag they are printed as stored.
    unsigned shift = pkt[25] != 0 ? 1 : 0;
    // Kept after its own line is printed, because the data location of each entry is counted from
    // it.
    uint32_t base = be32(pkt + 16) >> shift;
    t.s("     Prev Dir Location (Block)    : ").dec(base, 10).crlf();
    t.s("     Next Dir Location (Block)    : ").dec(be32(pkt + 20) >> shift, 10).crlf();
    t.s("     Block/Sector Flag            : ").dec(pkt[25]).crlf();
    unsigned n = be16(pkt + 26);
    t.s("     No of dir entries            : ").dec(n).crlf();
    t.s("     Last Entry Number            : ").dec(be32(pkt + 28)).crlf();
    size_t off = 32;
    // The count comes from the packet and may exceed what fits, so the loop also requires the 72
    // bytes read per entry to lie inside the packet. The last possible start is 952.
    for (unsigned i = 0; i < n && off + 72 <= PACKET_SIZE; ++i) {
        const uint8_t* e = pkt + off;
        t.crlf();
        t.s("      Entry Number                : ").dec(be32(e)).crlf();
        t.s("      Entry Status                : ").dec(e[4]).crlf();
        t.s("      Entry Format                : ").dec(e[5]).crlf();
        t.s("      Entry Length                : ").dec(be16(e + 6)).crlf();
        t.s("      Unit ID                     : ").dec(be16(e + 8), 4).crlf();
        t.s("      Event Number                : ").dec(be16(e + 10)).crlf();
        t.s("      Event Header Flag           : ").dec(e[12]).crlf();
        t.s("      Event Trailer Flag          : ").dec(e[13]).crlf();
        t.s("      Stream Number               : ").dec(be16(e + 14)).crlf();
        t.s("      Data Stream Name            : ").padded(e + 16, 8).crlf();
        t.s("      Trigger Type                : ").padded(e + 24, 4).crlf();
        t.s("      Data Format                 : ").hex(be16(e + 58), 2).crlf();
        // The entry stores a location relative to base: with base 1024, a stored 10 prints as
        // 1034. The entry's own value is added without the shift.
        t.s("      Data Location (Block)       : ").dec(uint32_t(base + be32(e + 60)), 10).crlf();
        t.s("      Data Length (Blocks)        : ").dec(be32(e + 64), 10).crlf();
        t.s("      Disk Errors (Blocks)        : ").dec(be32(e + 68)).crlf();
        // The five time words lie 4 bytes apart from 28 and their millisecond counts 2 bytes apart
        // from 48, so the two offsets in each call must advance together.
        dr_time(t, "      Trigger time                : ", e + 28, e + 48);
        dr_time(t, "      First sample time           : ", e + 32, e + 50);
        dr_time(t, "      Detrigger time              : ", e + 36, e + 52);
        dr_time(t, "      Last sample time            : ", e + 40, e + 54);
        dr_time(t, "      Entry time                  : ", e + 44, e + 56);
        // Moves on by the length the entry states, not by 72, so bytes beyond the known fields are
        // passed over without being printed.
        off += be16(e + 6);
    }
}

// The parameters are unnamed because nothing is read; the signature matches the other detail
// routines.
void log_fd(FILE*, const uint8_t*) {}

void log_ehet(FILE* file, const uint8_t* pkt) {
    static const char* const label[] = {"   Trigger time           : ", "   First sample time      : ",
                                        "   Detrigger time         : ", "   Last sample time       : "};
    Text t(file);
    for (int k = 0; k < 4; ++k) {
        // Each time is sixteen digits without separators, split into widths 4, 3, 2, 2, 2 and 3.
        // The four start at 58, 74, 90 and 106 and end at 122, where the rate begins.
        const uint8_t* p = pkt + 58 + 16 * k;
        t.s(label[k]).field(p, 4).s(":").field(p + 4, 3).s(":").field(p + 7, 2).s(":");
        t.field(p + 9, 2).s(":").field(p + 11, 2).s(".").field(p + 13, 3).crlf();
    }
    line(t, "   Sample rate            : ", pkt + 122, 4);
    line(t, "   Trigger type           : ", pkt + 126, 4);
    // All sixteen weights are printed, blank ones included, unlike the channel table of log_eh_et.
    for (int i = 0; i < 16; ++i) {
        t.s("    Chn ").dec(i + 1, 2, ' ').s(" Bit weight  : ").field(pkt + 130 + 8 * i, 8).crlf();
    }
}

// The record must hold at least 48 bytes, twelve words of four.
void log_dk_fmt(FILE* file, const uint8_t* rec) {
    static const char* const name[] = {"PEOD", "LEOD",    "Ovwr",   "Wrap Cnt", "Write", "Read",
                                       "Copy", "Wrap At", "DirFst", "Last",     "Cnt",   "Entries"};
    Text t(file);
    for (int row = 0; row < 3; ++row) {
        t.s("    ");
        for (int k = 0; k < 4; ++k) {
            // Names and words share one index, running along the rows: row 1, column 2 gives 6,
            // which pairs "Copy" with the word at byte 24.
            int i = row * 4 + k;
            t.s(" ").s(name[i]).s(": ").dec(be32(rec + 4 * i), 10);
        }
        t.crlf();
    }
}
