/*
 * Keeps the unit records in a ring, with Cvt.start on the current one, and moves the open log and
 * QC files along with it. A packet enters through Unit_find, which compares its unit ID with the
 * ring and either stays, switches to a known record or creates one. A switch closes the files of
 * the unit left and reopens those of the unit met under their stored names. Unit_free_all takes
 * the ring down at the end.
 */
#include "units.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "events.h"
#include "logs.h"
#include "packet.h"
#include "qcc.h"
#include "services.h"
#include "settings.h"
#include "state.h"

namespace {

// Closes the files of the unit that stops being current. Its trace files
// close with logs off as well: kept open, one per unit met, they would run
// out of descriptors; they reopen for appending at their next packet.
void leave(UNITLST_T* unit) {
    if (Run.Qcc_on) Unit_file_close(unit, UNIT_QCC);
    if (Run.Log_on)
        Unit_file_close(unit, UNIT_LOG);
    else if (unit->event && unit->event->channels)
        Evt_close_files(unit->event);
}

UNITLST_T* create(uint16_t id) {
    auto* unit = static_cast<UNITLST_T*>(Kv_options.Record_calloc(1, sizeof(UNITLST_T)));
    if (!unit) shut_down(40, "UNITLST_T");
    unit->unit_id = id;
    // Linked before anything can fail (state.h).
    UNITLST_T* const old = Cvt.start;
    ring_link_after(unit, old);
    // The first unit has no ring to hang in, so Cvt.start must point to it at once; a later one is
    // already reachable through old.
    if (!old) Cvt.start = unit;
    Unit_ini(unit);
    if (Run.Log_on) Unit_file_create(unit, UNIT_LOG);
    if (Run.Qcc_on) Unit_file_create(unit, UNIT_QCC);
    // Here the new unit's files are opened before the old one's close, so both sets are open for a
    // moment. Cvt.start moves last.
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
    // A run of packets from one unit ends here, without closing or opening a file.
    if (u == cur) return cur;

    // cur cannot be null here: u was found in the ring that starts at it.
    leave(cur);
    if (Run.Log_on) {
        if (!u->log_open) {
            // Only the file is reopened. The header was written once by Unit_file_create and must
            // not be repeated in the middle of the log.
            u->log_file = open_file(u->log_name);
            u->log_open = 1;
        }
    }
    if (Run.Qcc_on && !u->qcc_open) {
        u->qcc_file = open_file(u->qcc_name);
        u->qcc_open = 1;
    }
    Cvt.start = u;
    return u;
}

void Unit_file_create(UNITLST_T* unit, int kind) {
    char* name = kind == UNIT_LOG ? unit->log_name : unit->qcc_name;
    // The output path was limited at start-up so that this name fits.
    char full[TEXT_LEN + 16];
    // The ID is padded to four hex digits: unit 0x0C3D gives DirOut, then "ID0C3D", then the
    // extension.
    std::snprintf(full, sizeof full, "%sID%04hX%s", Run.DirOut, unit->unit_id,
                  kind == UNIT_LOG ? Fn_ext_log : Fn_ext_qcc);
    size_t n = strnlen(full, sizeof unit->log_name - 1);
    std::memcpy(name, full, n);
    name[n] = '\0';
    FILE* f = open_file(name);
    if (kind == UNIT_LOG) {
        unit->log_file = f;
        unit->log_open = 1;
        Log_fhdr(f);
    } else {
        unit->qcc_file = f;
        unit->qcc_open = 1;
        Qcc_fhdr(f);
    }
}

void Unit_file_close(UNITLST_T* unit, int kind) {
    if (kind == UNIT_LOG) {
        if (unit->log_open) {
            // The flag drops before the close, which can end the run, so another call for this
            // file finds nothing to do.
            unit->log_open = 0;
            fclose_written(unit->log_file, unit->log_name);
        }
        // Stands outside the log_open test: trace files are closed even when the log itself is not
        // open.
        if (unit->event && unit->event->channels) Evt_close_files(unit->event);
    } else if (unit->qcc_open) {
        unit->qcc_open = 0;
        fclose_written(unit->qcc_file, unit->qcc_name);
    }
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
    // The callback frees the record it is given, so ring_each must not read that record
    // afterwards. The events go first, while their unit still exists.
    ring_each(Cvt.start, [](UNITLST_T* u) {
        Evt_free_all(u);
        if (u->log_file) std::fclose(u->log_file);
        if (u->qcc_file) std::fclose(u->qcc_file);
        std::free(u);
    });
    Cvt.start = nullptr;
}
