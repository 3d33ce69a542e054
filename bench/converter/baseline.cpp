// The least a converter must do with a packet file: decode every DT packet
// and write its samples, one "%ld\r\n" line each, through one buffered
// writer. kvtext is timed against this.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "channels.h"
#include "decoders.h"
#include "packet.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKETS OUT\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::perror("kvtext_baseline");
        return 1;
    }
    std::vector<CHNLST_T> chn(100);
    std::memset(static_cast<void*>(chn.data()), 0, chn.size() * sizeof(CHNLST_T));
    static DATA_BUF_T buf;
    static char text[1 << 16];
    size_t used = 0;
    uint8_t pkt[PACKET_SIZE];
    unsigned long long lines = 0;
    while (std::fread(pkt, 1, sizeof pkt, in) == sizeof pkt) {
        if (pkt[0] != 'D' || pkt[1] != 'T') continue;
        unsigned c = bcd2i(pkt + 19, 1) % 100;
        if (!Buf_decode(&chn[c], pkt, &buf)) continue;
        for (uint32_t i = 0; i < buf.count; ++i) {
            if (used > sizeof text - 16) {
                std::fwrite(text, 1, used, out);
                used = 0;
            }
            used = static_cast<size_t>(std::to_chars(text + used, text + sizeof text, buf.samples[i]).ptr -
                                       text);
            text[used++] = '\r';
            text[used++] = '\n';
        }
        lines += buf.count;
    }
    std::fwrite(text, 1, used, out);
    std::fclose(out);
    std::fclose(in);
    std::printf("%llu\n", lines);
    return 0;
}
