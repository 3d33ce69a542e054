/*
 * Defines the converter's process-wide state, resets settings and conversion state between runs
 * but not Kv_options, and keeps spare stream buffers in a last-in, first-out list.
 */
#include "state.h"

#include <cstring>

RUN_SETTINGS_T Run;
CONV_STATE_T Cvt;
KV_OPTIONS_T Kv_options;

void state_reset() {
    std::memset(&Run, 0, sizeof Run);
    Run.Verbose = 1;
    Run.Smp_limit = 4294967295u;
    Run.Smp_rate_cmd = 100.0f;
    Run.Smp_skip = 0;
    Run.Qcc_on = 0;
    Run.Log_on = 1;
    Run.Log_dt = 0;
    Run.Path_option = 0;
    Run.Name_option = 0;
    Run.Flag_info.trace_hdr = 1;
    Run.Flag_info.gather = 0;
    while (Cvt.Io_bufs) std::free(Io_buf_take());
    // The spare buffers are freed first, as this wipes the list head.
    std::memset(&Cvt, 0, sizeof Cvt);
    // Zero would be a valid descriptor.
    Cvt.FdDir = -1;
}

// The spare buffers are chained through their first bytes.
char* Io_buf_take() {
    if (char* b = Cvt.Io_bufs) {
        Cvt.Io_bufs = *reinterpret_cast<char**>(b);
        return b;
    }
    return static_cast<char*>(std::malloc(IO_BUF_SIZE));
}

void Io_buf_give(char* b) {
    if (!b) return;
    *reinterpret_cast<char**>(b) = Cvt.Io_bufs;
    Cvt.Io_bufs = b;
}
