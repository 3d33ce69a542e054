// Runs textio statements given on the command line, one argument each, with
// fields split by '|', so that tests can watch whole runs: exit status,
// standard output, standard error and the files left behind.
//
//   open|U|NAME|old|unknown|replace    close|U
//   read|U|KINDS[|eof]                  KINDS: r real, i integer, tN text of N
//   lread|U|LAYOUT|KINDS[|eof]          read values go to standard output
//   write|U|ITEM...                    ITEM: r:1.5  i:7  t:text
//   lwrite|U|LAYOUT|ITEM...            fault|N|U   toomany|U|N   chdir|DIR
//   noend (last: return from main without end_run)
#include "textio.h"

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs the command-line arguments in order, each as one textio statement, between start_run and
// end_run. main splits an argument into fields, gives it a fresh Values to own its items, and
// hands those through with_list to the textio call; a read that succeeds is echoed to standard
// output by show. Open units, the working directory and the layouts outlast a statement, so the
// order of the arguments matters.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> f;
    std::size_t b = 0;
    for (;;) {
        std::size_t e = s.find('|', b);
        // With no further bar, npos as the length takes the rest of the string. The result has at
        // least one field, so f[0] exists even for an empty argument, and a trailing bar adds an
        // empty last field.
        f.push_back(s.substr(b, e == std::string::npos ? e : e - b));
        if (e == std::string::npos) return f;
        b = e + 1;
    }
}

textio::Mode mode(const std::string& m) {
    if (m == "old") return textio::Mode::Old;
    if (m == "replace") return textio::Mode::Replace;
    // Any other word, not just "unknown", ends up here.
    return textio::Mode::Unknown;
}

// Values of one statement; deque keeps addresses stable.
struct Values {
    std::deque<float> reals;
    std::deque<std::int32_t> ints;
    std::deque<std::string> texts;
    std::vector<textio::In> in;
    std::vector<textio::Out> out;
    std::string kinds;

    void inputs(const std::string& s) {
        kinds = s;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == 'r') {
                // The -99 start value makes a target that the read left alone recognizable in the
                // output.
                in.emplace_back(reals.emplace_back(-99.0f));
            } else if (s[i] == 'i') {
                in.emplace_back(ints.emplace_back(-99));
            } else if (s[i] == 't') {
                // strtoul stops at the first non-digit, and the loop below then skips the digits
                // it used: "t12i" gives a text of 12 characters followed by an integer. A bare "t"
                // gives an empty text.
                std::size_t n = std::strtoul(s.c_str() + i + 1, nullptr, 10);
                while (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') ++i;
                in.emplace_back(texts.emplace_back(n, '?'));
            }
        }
    }
    void outputs(const std::vector<std::string>& f, std::size_t from) {
        for (std::size_t i = from; i < f.size(); ++i) {
            // Drops the kind letter and the colon, so "r:1.5" leaves "1.5" and "t:" an empty text.
            // An item shorter than two characters makes substr throw.
            std::string v = f[i].substr(2);
            if (f[i][0] == 'r')
                out.emplace_back(reals.emplace_back(std::strtof(v.c_str(), nullptr)));
            else if (f[i][0] == 'i')
                out.emplace_back(ints.emplace_back(std::atoi(v.c_str())));
            else
                out.emplace_back(std::string_view(texts.emplace_back(v)));
        }
    }
    void show() {
        // Values are stored by type, so each type needs its own counter to recover the statement's
        // order: kinds "rir" prints reals[0], ints[0], reals[1]. Texts go between brackets to make
        // their blanks visible.
        std::size_t r = 0, n = 0, t = 0;
        for (char c : kinds) {
            if (c == 'r')
                textio::write(textio::kStdout, {"r", reals[r++]});
            else if (c == 'i')
                textio::write(textio::kStdout, {"i", ints[n++]});
            else if (c == 't')
                textio::write(textio::kStdout, {"t[" + texts[t++] + "]"});
        }
    }
};

// Statements take std::initializer_list; run them over a vector of items.
template <class Item, class F>
auto with_list(const std::vector<Item>& v, F f) {
    // An initializer_list cannot be built with a length known only at run time, hence one case per
    // size, up to seven items. Its array lives only until the call to f returns, so f must not
    // keep the list.
    switch (v.size()) {
    case 0: return f({});
    case 1: return f({v[0]});
    case 2: return f({v[0], v[1]});
    case 3: return f({v[0], v[1], v[2]});
    case 4: return f({v[0], v[1], v[2], v[3]});
    case 5: return f({v[0], v[1], v[2], v[3], v[4]});
    case 6: return f({v[0], v[1], v[2], v[3], v[4], v[5]});
    default: return f({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    }
}

}  // namespace

int main(int argc, char** argv) {
    textio::start_run();
    // Owns the Layout of every lread and lwrite until main returns, so each one outlives its
    // statement and still exists during end_run.
    std::deque<std::unique_ptr<textio::Layout>> layouts;
    for (int a = 1; a < argc; ++a) {
        std::vector<std::string> f = split(argv[a]);
        const std::string& cmd = f[0];
        // Parsed before the command is known. For chdir the field is a directory name and this
        // number goes unused.
        int unit = f.size() > 1 ? std::atoi(f[1].c_str()) : 0;
        Values v;
        if (cmd == "open") {
            textio::open(unit, f[2], mode(f[3]));
        } else if (cmd == "close") {
            textio::close(unit);
        } else if (cmd == "read" || cmd == "lread") {
            bool layout = cmd == "lread";
            std::size_t s = layout ? 3 : 2;
            v.inputs(f[s]);
            // The mere presence of one more field switches this on; its text is not looked at. A
            // read that returns false then prints "eof" in place of values.
            bool eof = f.size() > s + 1;
            bool got;
            if (layout) {
                auto& L = *layouts.emplace_back(std::make_unique<textio::Layout>(f[2]));
                got = with_list(
                    v.in, [&](std::initializer_list<textio::In> l) { return textio::read(unit, L, l, eof); });
            } else {
                got = with_list(
                    v.in, [&](std::initializer_list<textio::In> l) { return textio::read(unit, l, eof); });
            }
            if (got)
                v.show();
            else
                textio::write(textio::kStdout, {"eof"});
        } else if (cmd == "write") {
            v.outputs(f, 2);
            with_list(v.out, [&](std::initializer_list<textio::Out> l) { textio::write(unit, l); });
        } else if (cmd == "lwrite") {
            auto& L = *layouts.emplace_back(std::make_unique<textio::Layout>(f[2]));
            v.outputs(f, 3);
            with_list(v.out, [&](std::initializer_list<textio::Out> l) { textio::write(unit, L, l); });
        } else if (cmd == "fault") {
            // Here the first number is the fault's N, held in the variable named unit, and the
            // unit is the field after it.
            textio::fault(unit, std::atoi(f[2].c_str()));
        } else if (cmd == "toomany") {
            textio::too_many(unit, std::atol(f[2].c_str()));
        } else if (cmd == "chdir") {
            // Affects the whole process, so relative file names in later statements resolve in the
            // new directory. Status 100 marks a failed chdir and 101 an unknown command.
            if (::chdir(f[1].c_str()) != 0) return 100;
        } else if (cmd == "noend") {
            // Leaves at once, so arguments after this one are not run.
            return 0;
        } else {
            return 101;
        }
    }
    textio::end_run();
}
