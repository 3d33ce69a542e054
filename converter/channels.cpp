#include "channels.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "openfiles.h"
#include "qcc.h"
#include "records.h"
#include "services.h"
#include "settings.h"
#include "state.h"
#include "tables.h"
#include "timetext.h"

namespace {

constexpr char Spec_char[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char Axis[] = "ZNEZNE";

// The letter of a unique name goes here in the base name.
constexpr unsigned LETTER_POS = 24;

// Station characters that are safe inside a file name: printable ASCII but
// '/'; a blank (and anything else) becomes '_'.
char name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u > 0x20 && u < 0x7F && c != '/') ? c : '_';
}

// Time fields may form a whole directory name ("HH"), so only the characters
// that BCD digits give ('0' to '?') pass; "..", '/' and the like cannot. A
// text cut short by a NUL is filled up with '_'.
char* put_time(char* out, const char* time, unsigned from, unsigned len) {
    unsigned end = 0;
    while (end < from + len && time[end] != '\0') ++end;
    for (unsigned i = from; i < from + len; ++i) {
        unsigned char u = i < end ? static_cast<unsigned char>(time[i]) : 0;
        *out++ = (u >= '0' && u <= '?') ? char(u) : '_';
    }
    return out;
}

[[noreturn]] void name_too_long(const char* dir, const char* base, const char* ext, unsigned max_len) {
    kv_exit(23, "\nFile name too long (more than %u characters): '%s%s%s'", max_len, dir, base, ext);
}

}  // namespace

unsigned Chn_path_part(char* out, const char* time, unsigned path_option) {
    char* p = out;
    if (path_option >= 1 && path_option <= 4) {
        p = put_time(p, time, 0, 4);
        *p++ = '_';
        p = put_time(p, time, 4, 3);
        *p++ = '/';
        if (path_option >= 2) {
            p = put_time(p, time, 7, 2);
            if (path_option >= 3) {
                *p++ = '_';
                p = put_time(p, time, 9, 2);
            }
            if (path_option >= 4) {
                *p++ = '_';
                p = put_time(p, time, 11, 2);
            }
            *p++ = '/';
        }
    }
    *p = '\0';
    return unsigned(p - out);
}

unsigned Chn_name_part(char* out, const char* station, uint16_t unit_id, unsigned name_option) {
    // A station cut short by a NUL counts as blank there, so a station of
    // blanks and NULs only is no station.
    bool blank = true;
    for (unsigned i = 0; i < 5 && station[i] != '\0'; ++i) blank = blank && station[i] == ' ';
    bool use_station = name_option == 2 || (name_option == 0 && !blank);
    if (!use_station) {
        std::snprintf(out, 6, "%05hX", unit_id);
        return 5;
    }
    // A station cut short by a NUL is filled up with '_', so the name part
    // always has five characters.
    bool ended = false;
    for (unsigned i = 0; i < 5; ++i) {
        if (!ended && station[i] == '\0') ended = true;
        out[i] = ended ? '_' : name_char(station[i]);
    }
    out[5] = '\0';
    return 5;
}

void Chn_no_unique_name(const char* why) {
    if (why) kv_exit(23, "\n\nERROR!!!!!\n   Unable to create an unique filename.\n   %s", why);
    kv_exit(23, "\n\nERROR!!!!!\n   Unable to create an unique filename.");
}

unsigned Chn_file_base(char* dir, char* base, const char* time, const EVTLST_T* event, unsigned stream) {
    std::snprintf(dir, CHN_DIR_ROOM, "%s", Run.DirOut);
    Chn_path_part(dir + std::strlen(dir), time, Run.Path_option);
    char name[8];
    Chn_name_part(name, event->station, event->unit_id, Run.Name_option);
    char* p = put_time(base, time, 0, 16);
    int n = std::snprintf(p, CHN_BASE_ROOM - 16, "_%s_%01u", name, stream + 1);
    return 16 + unsigned(n);
}

bool Chn_unique_name(char* out, unsigned max_len, const char* dir, const char* base, const char* ext) {
    size_t dlen = std::strlen(dir), blen = std::strlen(base), elen = std::strlen(ext);
    size_t letter_at = blen > LETTER_POS ? LETTER_POS : blen;
    size_t longest = dlen + (blen > LETTER_POS ? blen : letter_at + 1) + elen;
    if (longest > max_len) name_too_long(dir, base, ext, max_len);
    std::memcpy(out, dir, dlen);
    std::memcpy(out + dlen, base, blen);
    std::memcpy(out + dlen + blen, ext, elen + 1);
    for (unsigned k = 0; k < CHN_NAME_TRIES; ++k) {
        if (k > 0) {
            char* at = out + dlen + letter_at;
            *at = Spec_char[k - 1];
            if (letter_at == blen)  // base extended by the letter
                std::memcpy(at + 1, ext, elen + 1);
        }
        // A link counts as taken even when it points nowhere: the exclusive
        // create could not use the name anyway.
        if (!entry_exists(out)) return true;
    }
    return false;
}

CHNLST_T* Chn_create(EVTLST_T* event, unsigned channel, unsigned event_no, unsigned stream,
                     const char* time) {
    // Held until Chn_find links it (state.h: leaving by exception).
    std::unique_ptr<CHNLST_T, void (*)(void*)> owner(
        static_cast<CHNLST_T*>(Kv_options.Record_calloc(1, sizeof(CHNLST_T))), std::free);
    CHNLST_T* ch = owner.get();
    if (!ch) kv_exit(40, " Out of Heap allocating CHNLST_T pointer");
    UNITLST_T* unit = event->unit;
    ch->event = event;
    ch->unit = unit;
    ch->unit_id = event->unit_id;
    if (unit) {
        ch->latitude = unit->latitude;
        ch->longitude = unit->longitude;
        ch->altitude = unit->altitude;
    }
    ch->skip_left = Run.Smp_skip;
    ch->event_no = uint16_t(event_no);
    ch->stream = uint16_t(stream);
    ch->channel = uint16_t(channel);
    ch->band = ' ';
    ch->inst_type = ' ';
    ch->axis = Axis[channel % 6];
    ch->bits = 24;

    Qcc_init(ch);
    Chn_ini(ch);
    Chn_ehet(ch);
    Chn_name(ch, time);
    return owner.release();
}

void Chn_name(CHNLST_T* ch, const char* time) {
    char dir[CHN_DIR_ROOM];
    char base[CHN_BASE_ROOM];
    unsigned blen = Chn_file_base(dir, base, time, ch->event, ch->stream);
    std::snprintf(base + blen, sizeof base - blen, "_%01X", unsigned(ch->channel) + 1);

    if (!Chn_unique_name(ch->file_name, CHN_NAME_MAX, dir, base, Fn_ext_chn)) Chn_no_unique_name();
    Make_dir(dir);
}

int Chn_file_create(CHNLST_T* ch) {
    // Another writer may take the chosen name before it is created: then it
    // counts as taken like any other, and the next free one is tried.
    for (unsigned tries = 1; !Chn_file_open(ch, "a+bx"); ++tries) {
        if (!name_taken(errno)) return 0;
        if (tries == CHN_NAME_TRIES) Chn_no_unique_name();
        Chn_name(ch, ch->first_time);
    }
    // Kept, so that a later open never goes through another file put at
    // the name.
    if (!file_id(ch->file, &ch->file_id)) {
        Chn_file_close(ch);
        remove_kv(ch->file_name);
        Chn_open_failed(ch);
    }
    ch->file_made = 1;
    return 1;
}

void Chn_open_failed(CHNLST_T* ch) {
    kv_exit(20, "\n\nERROR!!!!\n   unable to open %s for output.", ch->file_name);
}

void Chn_file_lost(CHNLST_T* ch, int error) {
    if (!made_file_lost(error)) shut_down(21, ch->file_name);
    kv_exit(21, "\nFile read error for '%s': gone, or no longer the file this run made", ch->file_name);
}

namespace {

// Full-scale volts of a code character; 0 for a blank (no value).
double fsv_volts(char code) {
    switch (code) {
    case ' ': return 0.0;
    case '1': return 3.75;
    case '2': return 5.0;
    case '3': return 10.0;
    case '4': return 20.0;
    default: return 10.0;
    }
}

// The number at the start of a fixed-width text, read as "%<width>lf".
bool read_real(const char* text, unsigned width, double* value) {
    char buf[16];
    std::memcpy(buf, text, width);
    buf[width] = '\0';
    char fmt[8];
    std::snprintf(fmt, sizeof fmt, "%%%ulf", width);
    return std::sscanf(buf, fmt, value) == 1;
}

}  // namespace

void Chn_ehet(CHNLST_T* ch) {
    // The event header describes channels 0 to 31; a higher channel keeps
    // its settings as if the header's texts were blank.
    if (ch->channel >= 32 || !ch->event) return;
    const CHN_INFO_T& info = ch->event->chn_info[ch->channel / 16];
    unsigned row = ch->channel % 16;

    const char* weight = info.true_weight[row][0] == ' ' ? info.bit_weight[row] : info.true_weight[row];
    double w;
    if (weight[0] != ' ' && read_real(weight, 5, &w)) {
        switch (weight[6]) {
        case 'm': w /= 1000.0; break;
        case 'u': w /= 1000000.0; break;
        case 'n': w /= 1000000000.0; break;
        default: break;
        }
        ch->true_bit_weight = w;
    }
    int gain = hex_digit(info.gain[row]);
    if (gain >= 0) ch->gain_index = uint8_t(gain);
    int res = info.res[row] - '0';
    if (res >= 1 && res <= 4) ch->bits = uint8_t(8 * res);
    if (info.fsv[row] != ' ') ch->fsa = fsv_volts(info.fsv[row]);
    const char* seed = info.seed[row];
    if (seed[0] != ' ') ch->band = seed[0];
    if (seed[1] != ' ') ch->inst_type = seed[1];
    if (seed[2] != ' ') ch->axis = seed[2];
    if (info.sfsv[row] != ' ') ch->sensor_fsa = fsv_volts(info.sfsv[row]);
    double vpu;
    if (read_real(info.svpu[row], 6, &vpu)) ch->sensor_vpu = vpu;
}

namespace {

void shut_trace(KEPT_T* kept) { Chn_file_close(static_cast<CHNLST_T*>(kept->owner)); }

}  // namespace

int Chn_file_open(CHNLST_T* ch, const char* mode) {
    if (ch->file) {
        Kept_touch(&ch->kept);
        return ch->file_open;
    }
    Kept_room();
    ch->file = ch->file_made ? fopen_made(ch->file_name, mode, ch->file_id) : fopen_kv(ch->file_name, mode);
    if (!ch->file) {
        ch->file_open = 0;
        return 0;
    }
    // A large buffer: the default one costs a write call per packet.
    // Given back at close, so that channels of events left open hold none.
    ch->io_buf = Io_buf_take();
    if (ch->io_buf) std::setvbuf(ch->file, ch->io_buf, _IOFBF, IO_BUF_SIZE);
    ch->file_open = 1;
    ++Cvt.N_opn_fls;
    ch->kept.shut = shut_trace;
    ch->kept.owner = ch;
    Kept_opened(&ch->kept, false);
    return 1;
}

void Chn_file_flush(CHNLST_T* ch) { fflush_written(ch->file, ch->file_name); }

void Chn_file_gone(CHNLST_T* ch) {
    if (ch->file) Kept_closed(&ch->kept);
    ch->file = nullptr;
    Io_buf_give(ch->io_buf);
    ch->io_buf = nullptr;
    if (ch->file_open == 1 && Cvt.N_opn_fls > 0) --Cvt.N_opn_fls;
    ch->file_open = 0;
}

// Closes the file and gives back its buffer; false when a write, flush or
// close failed.
bool Chn_file_shut(CHNLST_T* ch) {
    // A part of a line would read as another count. The cut comes after the
    // close, whose flush may still put part of the buffer at the end.
    int cut_fd = -1;
    if (!fflush_ok(ch->file)) cut_fd = dup(fileno(ch->file));
    FILE* f = ch->file;
    const bool whole = fclose_ok(f);
    if (cut_fd >= 0) {
        cut_at_line_end(cut_fd);
        close(cut_fd);
    }
    Chn_file_gone(ch);
    return whole;
}

void Chn_file_close(CHNLST_T* ch) {
    if (!Chn_file_shut(ch)) shut_down(22, ch->file_name);
}

void Chn_free(CHNLST_T* ch) {
    if (!ch) return;
    Chn_file_shut(ch);
    std::free(ch);
}

void Chn_show(CHNLST_T* ch) {
    const char* sensor = ch->sensor_index < SENSOR_ROWS ? Sensor[ch->sensor_index].name : "";
    std::printf("\nChan structure (%04hX):", ch->unit_id);
    std::printf("\n   Ptrs chan prv =  %p", static_cast<void*>(ch->prev));
    std::printf("\n             nxt =  %p", static_cast<void*>(ch->next));
    std::printf("\n             evt =  %p", static_cast<void*>(ch->event));
    std::printf("\n            unit =  %p", static_cast<void*>(ch->unit));
    std::printf("\n   chn file open =  %u", ch->file_open);
    std::printf("\n            name = '%s'", ch->file_name);
    std::printf("\n             ptr =  %p", static_cast<void*>(ch->file));
    std::printf("\n   qcc       sum =  %lg", ch->qcc_sum);
    std::printf("\n          sq sum =  %lg", ch->qcc_sum_sq);
    std::printf("\n             min =  %lg (%u)", ch->qcc_min, ch->qcc_min_at);
    std::printf("\n             max =  %lg (%u)", ch->qcc_max, ch->qcc_max_at);
    std::printf("\n   event     num =  %u", ch->event_no);
    std::printf("\n             seq =  %u", ch->sequence);
    std::printf("\n          stream =  %u", ch->stream);
    std::printf("\n         channel =  %u", ch->channel);
    std::printf("\n   smpl time prv = '%s'", ch->packet_time);
    std::printf("\n             1st = '%s'", ch->first_time);
    std::printf("\n             nxt = '%s'", ch->next_time);
    std::printf("\n             cnt =  %lu", static_cast<unsigned long>(ch->sample_count));
    std::printf("\n           trash =  %lu", static_cast<unsigned long>(ch->skip_left));
    std::printf("\n            last =  %lu",
                static_cast<unsigned long>(static_cast<uint32_t>(ch->last_sample)));
    std::printf("\n            fpos =  %ld", static_cast<long>(ch->file_pos));
    std::printf("\n            bits =  %u", ch->bits);
    std::printf("\n        gain_ndx =  %u (%f)", ch->gain_index,
                static_cast<double>(Gain_factor(ch->gain_index)));
    std::printf("\n             tbw =  %.10lf", ch->true_bit_weight);
    std::printf("\n             fsa =  %lg", ch->fsa);
    std::printf("\n   sensor   make = '%s'", ch->sensor_make);
    std::printf("\n           model = '%s'", ch->sensor_model);
    std::printf("\n              sn =  %u", ch->sensor_sn);
    std::printf("\n           index =  %u (%s)", ch->sensor_index, sensor);
    std::printf("\n            band = '%c'", ch->band);
    std::printf("\n            type = '%c'", ch->inst_type);
    std::printf("\n            axis = '%c'", ch->axis);
    std::printf("\n        SeisComp = '%s'", ch->seiscomp);
    std::printf("\n            freq =  %lg", ch->sensor_freq);
    std::printf("\n            damp =  %lg", ch->sensor_damp);
    std::printf("\n             vpu =  %lg (%s)", ch->sensor_vpu, Measure_name(ch->measure_index));
    std::printf("\n             fsa =  %lg", ch->sensor_fsa);
    std::printf("\n   position  Lat =  %lg", ch->latitude);
    std::printf("\n             Lon =  %lg", ch->longitude);
    std::printf("\n             Alt =  %lg", ch->altitude);
    std::printf("\n           depth =  %lg", ch->depth);
    std::printf("\n         azimuth =  %u", ch->azimuth);
    std::printf("\n             dip =  %d", ch->dip);
    std::printf("\n");
    any_key();
}
