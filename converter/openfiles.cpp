/*
 * Counts every kept descriptor in Cvt but links just the idle ones, so that Kept_room shuts from
 * the front of the list and can't reach a file in use.
 */
#include "openfiles.h"

#include <sys/resource.h>

#include "flushq.h"
#include "state.h"

unsigned Kept_max() {
    if (Cvt.Kept_max == 0) {
        rlimit lim{};
        rlim_t n = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : rlim_t(KEPT_CAP + KEPT_RESERVE);
        // A limit of 1024 ends as 256, 20 as 4, and 16 or less as 1; the result is never 0, which
        // marks it as not yet computed.
        n = n > KEPT_RESERVE ? n - KEPT_RESERVE : 1;
        Cvt.Kept_max = unsigned(n < KEPT_CAP ? n : KEPT_CAP);
    }
    return Cvt.Kept_max;
}

namespace {

bool listed(const KEPT_T* k) { return k->prev || Cvt.Kept_first == k; }

void unlist(KEPT_T* k) {
    if (!listed(k)) return;
    (k->prev ? k->prev->next : Cvt.Kept_first) = k->next;
    (k->next ? k->next->prev : Cvt.Kept_last) = k->prev;
    // Cleared links make listed() false, so the unlist in Kept_closed does nothing the second
    // time.
    k->prev = k->next = nullptr;
}

void list_last(KEPT_T* k) {
    k->prev = Cvt.Kept_last;
    k->next = nullptr;
    (Cvt.Kept_last ? Cvt.Kept_last->next : Cvt.Kept_first) = k;
    Cvt.Kept_last = k;
}

}  // namespace

void Kept_room() {
    // A file shut here may have a flush handed; after one that failed
    // nothing is shut: the next settle ends the run.
    if (!Flushq_wait()) return;
    // With the list empty the loop ends even at the limit: the rest are in use.
    while (!Cvt.Ending && Cvt.Kept_open >= Kept_max() && Cvt.Kept_first) {
        KEPT_T* k = Cvt.Kept_first;
        unlist(k);
        k->shut(k);  // calls Kept_closed
    }
}

void Kept_opened(KEPT_T* k, bool in_use) {
    ++Cvt.Kept_open;
    k->prev = k->next = nullptr;
    if (!in_use) list_last(k);
}

void Kept_use(KEPT_T* k) { unlist(k); }

void Kept_park(KEPT_T* k) {
    unlist(k);
    list_last(k);
}

void Kept_touch(KEPT_T* k) {
    // An unlisted file is in use and must stay out.
    if (Cvt.Kept_last != k && listed(k)) Kept_park(k);
}

void Kept_closed(KEPT_T* k) {
    unlist(k);
    if (Cvt.Kept_open > 0) --Cvt.Kept_open;
}
