#include "settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records.h"
#include "services.h"
#include "state.h"
#include "tables.h"
#include "timetext.h"

// Key names, in the order they are tried; each table ends with an empty slot.
const char IniKeyUnit[14][12] = {
    "DASType",     "Altitude",   "Latitude",   "Longitude",  "Network", "NetSEED", "Station",
    "Orientation", "StatDASCnt", "StatChnCnt", "CosGeology", "CosNet",  "CosStn",  ""};

const char IniKeyChn[25][12] = {"ChnFSA",     "ChnRes",      "ChnBand",     "ChnType",   "ChnAxis",
                                "ChnSnsMake", "ChnSnsModel", "ChnSnsSN",    "ChnSnsFSA", "ChnSnsVPU",
                                "ChnSnsFreq", "ChnSnsDamp",  "ChnLat",      "ChnLon",    "ChnAlt",
                                "ChnAzm",     "ChnDepth",    "ChnDip",      "ChnNZNP",   "ChnZero",
                                "ChnPole",    "ChnNorm",     "ChnSeisComp", "ChnStnChn", ""};

namespace {

// One read takes at most this many characters of a line.
constexpr int kPiece = 99;
// A line longer than this ends the reading of the file: no settings file
// has one, and a file of one endless line must not hold the run.
constexpr long kLineMax = 4096;

enum UnitKey { U_ALT = 1, U_LAT = 2, U_LON = 3 };
enum ChnKey {
    C_FSA,
    C_RES,
    C_BAND,
    C_TYPE,
    C_AXIS,
    C_MAKE,
    C_MODEL,
    C_SN,
    C_SFSA,
    C_SVPU,
    C_SFREQ,
    C_SDAMP,
    C_LAT,
    C_LON,
    C_ALT,
    C_AZM,
    C_DEPTH,
    C_DIP,
    C_NZNP,
    C_ZERO,
    C_POLE,
    C_NORM,
    C_SEIS,
    C_STNCHN,
    C_COUNT
};
// The channel keys index IniKeyChn: one name a key, and the empty slot.
static_assert(sizeof IniKeyChn / sizeof IniKeyChn[0] == C_COUNT + 1);

// Index of the first name with which text begins, ignoring case; skip is
// the number of leading characters of each name to leave out.
template <size_t N>
int key_of(const char* text, const char (&names)[N][12], size_t skip) {
    for (size_t i = 0; i + 1 < N; ++i) {
        const char* name = names[i] + skip;
        if (strncasecmp(text, name, std::strlen(name)) == 0) return int(i);
    }
    return -1;
}

// Value of a key line: after the first '=', past any ';', CR and LF, up to
// the next of them; then without leading blanks. Null when there is none.
char* value_of(char* piece) {
    char* eq = std::strchr(piece, '=');
    if (!eq) return nullptr;
    char* v = eq + 1;
    v += std::strspn(v, ";\r\n");
    if (*v == '\0') return nullptr;
    v[std::strcspn(v, ";\r\n")] = '\0';
    while (*v == ' ') ++v;
    return v;
}

// Real: after any white space, the decimal number there.
double real_of(const char* v) {
    while (std::isspace(static_cast<unsigned char>(*v))) ++v;
    return decimal_number(v);
}

// Integer: sign and decimal digits, kept modulo 2^64 so that every
// narrower field gets its value modulo its own width.
uint64_t int_of(const char* v) {
    while (std::isspace(static_cast<unsigned char>(*v))) ++v;
    bool neg = *v == '-';
    if (*v == '+' || *v == '-') ++v;
    uint64_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(*v))) n = n * 10 + uint64_t(*v++ - '0');
    return neg ? uint64_t(0) - n : n;
}

void copy_text(char* dst, size_t max, const char* v) {
    std::strncpy(dst, v, max);
    dst[max] = '\0';
}

// Opens the settings file at the unit's section and hands each line of the
// section to take(); keeps the section's offset in ini_pos.
template <class Take>
void read_section(uint16_t unit_id, uint32_t& ini_pos, Take take) {
    const char* path = Run.FileIni;
    if (!fexist(path)) return;
    // Never waits for a writer of a FIFO put at the name meanwhile.
    FILE* f = nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    if (fd >= 0 && !(f = fdopen(fd, "r"))) close(fd);
    if (!f) {
        std::printf("\nWARNING: Unable to open the INI file %s", path);
        return;
    }
    char tag[8];
    std::snprintf(tag, sizeof tag, "[%04hX]", unit_id);
    if (std::fseek(f, long(ini_pos), SEEK_SET) != 0) {
        std::printf("\nWARNING: Unable to set position within the INI file %s", path);
        std::fclose(f);
        return;
    }
    char piece[kPiece + 1];
    bool inside = false;
    long line_start = long(ini_pos);
    for (;;) {
        long at = std::ftell(f);
        if (!std::fgets(piece, sizeof piece, f)) break;
        if (std::ftell(f) - line_start > kLineMax) {
            std::printf(
                "\nWARNING: A line of more than %ld characters in the INI file %s; the rest is not read",
                kLineMax, path);
            break;
        }
        if (std::strchr(piece, '\n')) line_start = std::ftell(f);
        if (!inside) {
            if (strncasecmp(piece, tag, 6) == 0) {
                ini_pos = uint32_t(at);
                inside = true;
            }
        } else if (piece[0] == '[') {
            break;
        } else {
            take(piece);
        }
    }
    std::fclose(f);
}

// Channel named by the designator at d: its 0-based number, or -1; len
// receives the designator's length.
int designated_channel(const char* d, size_t& len) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(d[0]) && digit(d[1])) {
        len = 2;
        return (d[0] - '0') * 10 + (d[1] - '0') - 1;
    }
    len = 1;
    if (digit(d[0])) return d[0] - '0' - 1;
    int n = static_cast<unsigned char>(d[0]) - 55;
    return n < 1 ? -1 : n - 1;
}

void sensor_lookup(CHNLST_T* c) {
    uint16_t row = Sensor_find(c);
    if (c->sensor_index != 0 && c->sensor_index != SENSOR_ROWS - 1) return;
    c->sensor_index = row;
    const SENSOR_T& s = Sensor[row];
    if (c->sensor_freq == 0.0) c->sensor_freq = s.freq;
    if (c->sensor_damp == 0.0) c->sensor_damp = s.damp;
    if (c->sensor_vpu == 0.0) c->sensor_vpu = s.vpu;
    if (c->sensor_fsa == 0.0) c->sensor_fsa = s.fsa;
}

void first_nonzero(double& field, const char* v) {
    if (field == 0.0) field = real_of(v);
}

}  // namespace

void Unit_ini(UNITLST_T* unit) {
    read_section(unit->unit_id, unit->ini_pos, [unit](char* piece) {
        int key = key_of(piece, IniKeyUnit, 0);
        if (key < 0) return;
        const char* v = value_of(piece);
        if (!v) return;
        switch (key) {
        case U_ALT: first_nonzero(unit->altitude, v); break;
        case U_LAT: first_nonzero(unit->latitude, v); break;
        case U_LON: first_nonzero(unit->longitude, v); break;
        default: break;
        }
    });
}

void Chn_ini(CHNLST_T* c) {
    uint32_t no_unit_pos = 0;
    uint32_t& ini_pos = c->unit ? c->unit->ini_pos : no_unit_pos;
    read_section(c->unit_id, ini_pos, [c](char* piece) {
        if (strncasecmp(piece, "ch", 2) != 0) return;
        size_t len = 0;
        int number = designated_channel(piece + 2, len);
        if (number < 0 || number != int(c->channel)) return;
        int key = key_of(piece + 2 + len, IniKeyChn, 3);
        if (key < 0) return;
        const char* v = value_of(piece);
        if (!v) return;
        switch (key) {
        case C_FSA: c->fsa = real_of(v); break;
        case C_RES: c->bits = uint8_t(int_of(v)); break;
        case C_BAND: c->band = v[0]; break;
        case C_TYPE: c->inst_type = char(std::toupper(static_cast<unsigned char>(v[0]))); break;
        case C_AXIS: c->axis = v[0]; break;
        case C_MAKE:
            if (c->sensor_make[0] == '\0') copy_text(c->sensor_make, sizeof c->sensor_make - 1, v);
            break;
        case C_MODEL:
            copy_text(c->sensor_model, sizeof c->sensor_model - 1, v);
            sensor_lookup(c);
            break;
        case C_SN: c->sensor_sn = uint32_t(int_of(v)); break;
        case C_SFSA: first_nonzero(c->sensor_fsa, v); break;
        case C_SVPU: first_nonzero(c->sensor_vpu, v); break;
        case C_SFREQ: first_nonzero(c->sensor_freq, v); break;
        case C_SDAMP: first_nonzero(c->sensor_damp, v); break;
        case C_AZM: c->azimuth = uint16_t(int_of(v)); break;
        case C_DEPTH: c->depth = real_of(v); break;
        case C_DIP: c->dip = int16_t(uint16_t(int_of(v))); break;
        case C_SEIS: copy_text(c->seiscomp, sizeof c->seiscomp - 1, v); break;
        default: break;
        }
    });
}
