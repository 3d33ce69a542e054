#include "units.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "events.h"
#include "flushq.h"
#include "logs.h"
#include "openfiles.h"
#include "packet.h"
#include "qcc.h"
#include "services.h"
#include "settings.h"
#include "state.h"

namespace {

FILE*& file_of(UNITLST_T* unit, int kind) { return kind == UNIT_LOG ? unit->log_file : unit->qcc_file; }
uint8_t& open_of(UNITLST_T* unit, int kind) { return kind == UNIT_LOG ? unit->log_open : unit->qcc_open; }
const char* name_of(const UNITLST_T* unit, int kind) {
    return kind == UNIT_LOG ? unit->log_name : unit->qcc_name;
}
KEPT_T& kept_of(UNITLST_T* unit, int kind) { return kind == UNIT_LOG ? unit->log_kept : unit->qcc_kept; }

void shut_log(KEPT_T* kept) { Unit_file_close(static_cast<UNITLST_T*>(kept->owner), UNIT_LOG); }
void shut_qcc(KEPT_T* kept) { Unit_file_close(static_cast<UNITLST_T*>(kept->owner), UNIT_QCC); }

// Opens the unit's file for appending; it stays out of the list of open
// files while the unit is current.
void open_unit_file(UNITLST_T* unit, int kind) {
    Kept_room();
    file_of(unit, kind) = open_file(name_of(unit, kind));
    open_of(unit, kind) = 1;
    KEPT_T& kept = kept_of(unit, kind);
    kept.shut = kind == UNIT_LOG ? shut_log : shut_qcc;
    kept.owner = unit;
    Kept_opened(&kept, true);
}

// Made current: its files open, and none of them closed for room.
void enter(UNITLST_T* unit, int kind) {
    if (open_of(unit, kind))
        Kept_use(&kept_of(unit, kind));
    else
        open_unit_file(unit, kind);
}

// The unit stops being current: what it wrote is handed to the system
// (checked), leaving every file as its close would, and the files stay open
// for its next packets, within the list's bound.
void park(UNITLST_T* unit, int kind) {
    FILE* f = file_of(unit, kind);
    if (!open_of(unit, kind) || !f) return;
    fflush_later(f, name_of(unit, kind));
    Kept_park(&kept_of(unit, kind));
}

// Where units are merged by time, this comes at nearly every packet: the
// flushes go to the writer thread, in the order a close would make them.
void leave(UNITLST_T* unit) {
    if (Run.Qcc_on) park(unit, UNIT_QCC);
    if (Run.Log_on) park(unit, UNIT_LOG);
    if (unit->event && unit->event->channels)
        ring_each(unit->event->channels, [](CHNLST_T* ch) { fflush_later(ch->file, ch->file_name); });
}

UNITLST_T* create(uint16_t id) {
    settle_flushes();  // its settings may be warned about on the console
    auto* unit = static_cast<UNITLST_T*>(Kv_options.Record_calloc(1, sizeof(UNITLST_T)));
    if (!unit) shut_down(40, "UNITLST_T");
    unit->unit_id = id;
    // Linked before anything can fail (state.h).
    UNITLST_T* const old = Cvt.start;
    ring_link_after(unit, old);
    if (!old) Cvt.start = unit;
    Unit_ini(unit);
    if (Run.Log_on) Unit_file_create(unit, UNIT_LOG);
    if (Run.Qcc_on) Unit_file_create(unit, UNIT_QCC);
    if (old) leave(old);
    Cvt.start = unit;
    return unit;
}

}  // namespace

UNITLST_T* Unit_find(const uint8_t* packet) {
    const uint16_t id = pkt_unit_id(packet);
    UNITLST_T* const cur = Cvt.start;
    UNITLST_T* const u = ring_find(cur, [id](const UNITLST_T* x) { return x->unit_id == id; });
    if (!u) return create(id);
    if (u == cur) return cur;

    leave(cur);
    if (Run.Log_on) enter(u, UNIT_LOG);
    if (Run.Qcc_on) enter(u, UNIT_QCC);
    Cvt.start = u;
    return u;
}

void Unit_file_open(UNITLST_T* unit, int kind) {
    if (!open_of(unit, kind)) open_unit_file(unit, kind);
}

void Unit_file_create(UNITLST_T* unit, int kind) {
    char* name = kind == UNIT_LOG ? unit->log_name : unit->qcc_name;
    // The output path was limited at start-up so that this name fits.
    char full[TEXT_LEN + 16];
    std::snprintf(full, sizeof full, "%sID%04hX%s", Run.DirOut, unit->unit_id,
                  kind == UNIT_LOG ? Fn_ext_log : Fn_ext_qcc);
    size_t n = strnlen(full, sizeof unit->log_name - 1);
    std::memcpy(name, full, n);
    name[n] = '\0';
    open_unit_file(unit, kind);
    if (kind == UNIT_LOG)
        Log_fhdr(unit->log_file);
    else
        Qcc_fhdr(unit->qcc_file);
}

void Unit_file_close(UNITLST_T* unit, int kind) {
    if (!open_of(unit, kind)) return;
    open_of(unit, kind) = 0;
    Kept_closed(&kept_of(unit, kind));
    fclose_written(file_of(unit, kind), name_of(unit, kind));
}

void Unit_show(UNITLST_T* unit) {
    std::printf("\nUnit structure (%04hX):", unit->unit_id);
    std::printf("\n   Ptrs unit prv =  %p", static_cast<void*>(unit->prev));
    std::printf("\n             nxt =  %p", static_cast<void*>(unit->next));
    std::printf("\n           event =  %p", static_cast<void*>(unit->event));
    std::printf("\n   log  file ptr =  %p", static_cast<void*>(unit->log_file));
    std::printf("\n            open =  %u", unsigned(unit->log_open));
    std::printf("\n            name = '%s'", unit->log_name);
    std::printf("\n   qcc  file ptr =  %p", static_cast<void*>(unit->qcc_file));
    std::printf("\n            open =  %u", unsigned(unit->qcc_open));
    std::printf("\n            name = '%s'", unit->qcc_name);
    std::printf("\n   ini       pos =  %lu", static_cast<unsigned long>(unit->ini_pos));
    std::printf("\n   position  Lat =  %lg", unit->latitude);
    std::printf("\n             Lon =  %lg", unit->longitude);
    std::printf("\n             Alt =  %lg", unit->altitude);
    std::printf("\n");
    any_key();
}

void Unit_free_all() {
    Flushq_stop();  // no thread outlives the records
    ring_each(Cvt.start, [](UNITLST_T* u) {
        Evt_free_all(u);
        for (int kind : {UNIT_LOG, UNIT_QCC}) {
            if (!file_of(u, kind)) continue;
            Kept_closed(&kept_of(u, kind));
            std::fclose(file_of(u, kind));
        }
        std::free(u);
    });
    Cvt.start = nullptr;
}
