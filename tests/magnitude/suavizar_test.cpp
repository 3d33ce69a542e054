/*
 * Checks the suavizar tool, which reads a frequency step, a count and a list of amplitudes from
 * "infile", prints the step and writes smoothed amplitudes to "oufile". The function smooth is a
 * plain reference that rescans the list for every value, and added_frequencies supplies the
 * frequencies it needs. The tests compare whole files as text, including runs that must leave an
 * earlier "oufile" alone. The last two tests call magnitude::four1 directly.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "../../magnitude/four1.h"
#include "tool_test.h"

using namespace testsupport;

namespace {

// Plain smoothing as the tool's result must come out: the whole scan for
// every k, frequencies given by the caller.
std::vector<float> smooth(const std::vector<float>& fi, const std::vector<float>& amp) {
    const int n = static_cast<int>(fi.size());
    // Fewer than two values give no output at all, not even the first amplitude.
    if (n < 2) return {};
    // The first amplitude is passed on unsmoothed, so averaging starts with the second.
    std::vector<float> out{amp[0]};
    for (int k = 2;; ++k) {
        const float fk = fi[k - 1];
        // The window reaches from 10 percent below to 10 percent above the frequency, edges
        // included. Both edges are computed in float, because a last-bit difference can move a
        // neighbour in or out.
        const float lo = 0.9f * fk;
        const float hi = fk * 1.1f;
        // Stops at the first value whose window reaches past the last frequency; what has been
        // collected so far is the result.
        if (!(fi[n - 1] >= hi)) return out;
        float sum = 0.0f;
        float count = 0.0f;
        for (int j = 0; j < n; ++j) {
            if (fi[j] < lo) continue;
            if (fi[j] > hi) break;
            sum = sum + amp[j];
            count = count + 1.0f;
        }
        out.push_back(sum / count);
        // With a positive step the stop rule fires by k = n at the latest, as 1.1 times the last
        // frequency lies above it. Getting here means that it did not fire, and then nothing is
        // written.
        if (k == n) return {};
    }
}

std::vector<float> added_frequencies(float df, int n) {
    std::vector<float> fi;
    float f = df;
    for (int i = 0; i < n; ++i) {
        fi.push_back(f);
        // Each frequency carries the rounding of the additions before it, which i * df would not
        // reproduce.
        f = f + df;
    }
    return fi;
}

std::vector<float> amplitudes(int n) {
    std::vector<float> amp;
    // Gives multiples of 0.25 between 0.5 and 25.5, for example 9.75 for i = 1. These are exact in
    // float, so the written text reads back unchanged.
    for (int i = 1; i <= n; ++i) amp.push_back(static_cast<float>((i * 37) % 101) * 0.25f + 0.5f);
    return amp;
}

std::string amplitude_list(const std::string& head, const std::vector<float>& amp) {
    std::string text = head + "\n";
    for (float a : amp) text += textio::free_real(a) + "\n";
    return text;
}

TEST(Suavizar, HandCheckedLists) {
    struct Case {
        const char* infile;
        const char* out;
        const char* oufile;
    };
    // The first nine amplitudes come out unchanged in both cases, because their windows hold no
    // neighbour.
    const std::string first_nine =
        "   3.000000    \n   1.000000    \n   4.000000    \n   1.000000    \n"
        "   5.000000    \n   9.000000    \n   2.000000    \n   6.000000    \n"
        "   5.000000    \n";
    for (const Case c : {
             // The window around k = 2 ... 9 holds k alone; the tenth is not
             // smoothed.
             Case{"1.0 10\n3\n1\n4\n1\n5\n9\n2\n6\n5\n3\n", "   1.000000    \n", ""},
             // Step 0.25 up to 3.0: around 2.5 the edges 0.9 * 2.5 and
             // 2.5 * 1.1 round to 2.25 and 2.75 exactly, and both neighbours
             // count; 2.75 * 1.1 passes 3.0 and ends the smoothing after ten.
             Case{"0.25 12\n3\n1\n4\n1\n5\n9\n2\n6\n5\n3\n5\n8\n", "  0.2500000    \n", "   4.333333    \n"},
         }) {
        SCOPED_TRACE(c.infile);
        ScratchDir dir;
        dir.write("infile", c.infile);
        const RunResult r = run_tool("suavizar", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, c.out);
        // In the second case the tenth value is (5 + 3 + 5) / 3 = 4.333333; in the first, 10 * 1.1
        // passes the last frequency 10 and ends the output after nine.
        EXPECT_EQ(dir.read("oufile"), first_nine + c.oufile);
    }
}

TEST(Suavizar, MatchesPlainSmoothing) {
    struct Case {
        float df;
        int n;
    };
    for (const Case c : {Case{0.1f, 50}, Case{0.37f, 300}, Case{0.025f, 2000}, Case{2.0f, 3}}) {
        SCOPED_TRACE(c.n);
        ScratchDir dir;
        const std::vector<float> amp = amplitudes(c.n);
        dir.write("infile", amplitude_list(textio::free_real(c.df) + " " + std::to_string(c.n), amp));
        const RunResult r = run_tool("suavizar", dir);
        expect_ok(r);
        EXPECT_EQ(r.out, free_record({c.df}));
        const std::vector<float> expected = smooth(added_frequencies(c.df, c.n), amp);
        // An empty reference would stand for a run that writes nothing, and the comparison below
        // would then say little about smoothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(dir.read("oufile"), column(expected));
    }
}

TEST(Suavizar, FrequenciesByRepeatedAddition) {
    // With step 0.1 the running sum and i * 0.1 differ enough at the end of
    // 22 values to change where smoothing stops.
    const float df = 0.1f;
    const int n = 22;
    std::vector<float> multiplied;
    for (int i = 1; i <= n; ++i) multiplied.push_back(static_cast<float>(i) * df);
    const std::vector<float> amp = amplitudes(n);
    const std::vector<float> expected = smooth(added_frequencies(df, n), amp);
    // The window of value 20 ends near 2.0 * 1.1 = 2.2, right at the last frequency, so rounding
    // alone decides whether it is still written. The assertion confirms that the two ways of
    // forming frequencies disagree there.
    ASSERT_NE(expected.size(), smooth(multiplied, amp).size());

    ScratchDir dir;
    dir.write("infile", amplitude_list("0.1 22", amp));
    const RunResult r = run_tool("suavizar", dir);
    expect_ok(r);
    EXPECT_EQ(dir.read("oufile"), column(expected));
}

TEST(Suavizar, NothingToWrite) {
    // N = 0 and 1 (nothing smoothed), a zero step (the stop rule never
    // fires) and a negative step with two values (the last window is empty).
    for (const std::string input : {"0.5 0\n", "0.5 1\n7.0\n", "0.0 4\n1\n2\n3\n4\n", "-1.0 2\n1\n2\n"}) {
        SCOPED_TRACE(input);
        // std::stof stops at the blank after the step, so this is the line the tool prints even
        // when it writes no amplitudes.
        const std::string df_line = free_record({std::stof(input)});
        {
            // An earlier "oufile" keeps its records.
            ScratchDir dir;
            dir.write("infile", input);
            dir.write("oufile", "kept 1\nkept 2\n");
            const RunResult r = run_tool("suavizar", dir);
            expect_ok(r);
            EXPECT_EQ(r.out, df_line);
            EXPECT_EQ(dir.read("oufile"), "kept 1\nkept 2\n");
        }
        {
            // Without one, the file is created and stays empty.
            ScratchDir dir;
            dir.write("infile", input);
            const RunResult r = run_tool("suavizar", dir);
            expect_ok(r);
            EXPECT_TRUE(dir.exists("oufile"));
            EXPECT_EQ(dir.read("oufile"), "");
        }
    }
}

TEST(Suavizar, NegativeStepStopsAtFirstValue) {
    ScratchDir dir;
    // The frequencies are -1, -2 and -3. For k = 2 the upper edge is -2.2, which the last
    // frequency -3 does not reach, so only the first amplitude is written and the old records
    // behind it are cut off.
    dir.write("infile", "-1.0 3\n4.5\n2\n3\n");
    dir.write("oufile", "a\nb\nc\nd\n");
    const RunResult r = run_tool("suavizar", dir);
    expect_ok(r);
    EXPECT_EQ(r.out, "  -1.000000    \n");
    EXPECT_EQ(dir.read("oufile"), "   4.500000    \n");
}

TEST(Suavizar, Faults) {
    const std::string df = "  0.5000000    \n";
    // A count missing from the first record stops the tool before the step is printed. A fault in
    // the amplitudes comes after that line but before "oufile" is opened, so an old file is kept
    // and a new one is not created.
    expect_faults("suavizar",
                  {{{}, 29, 10, "infile", "", {{"oufile", std::nullopt}}},
                   {{{"infile", "0.5\n"}}, 24, 10, "infile"},
                   // Short list: the step is out, "oufile" untouched.
                   {{{"infile", "0.5 5\n1\n2\n3\n"}, {"oufile", "kept\n"}},
                    24,
                    10,
                    "infile",
                    df,
                    {{"oufile", "kept\n"}}},
                   {{{"infile", "0.5 3\n1\nnone\n3\n"}}, 59, 10, "infile", df, {{"oufile", std::nullopt}}}});
}

TEST(Suavizar, CountAboveCapacityIsRefusedBeforeAnyOutput) {
    ScratchDir dir;
    // One above the capacity of 200000. The count alone must trigger the refusal, as the list
    // holds a single amplitude.
    dir.write("infile", "0.5 200001\n1\n");
    dir.write("oufile", "kept\n");
    const RunResult r = run_tool("suavizar", dir);
    EXPECT_EQ(r.status, textio::kTooManyStatus);
    // Not even the step is printed, unlike the stops on a short or unreadable list.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "zarvek: too many records (more than 200000), unit 10, file " + dir.file("infile") + "\n");
    EXPECT_EQ(dir.read("oufile"), "kept\n");
}

// Carried by suavizar, not called by it.
TEST(Four1, MatchesDirectTransform) {
    const std::size_t nn = 8;
    // Real and imaginary parts alternate, so value j sits at 2 * j and 2 * j + 1.
    std::vector<double> data;
    std::vector<std::complex<double>> x;
    for (std::size_t i = 0; i < nn; ++i) {
        x.emplace_back(std::cos(0.7 * i) + 0.1 * i, std::sin(1.3 * i));
        data.push_back(x.back().real());
        data.push_back(x.back().imag());
    }
    for (int isign : {1, -1}) {
        // The transform overwrites its argument, so each sign starts from a fresh copy.
        std::vector<double> d = data;
        magnitude::four1(d, nn, isign);
        for (std::size_t j = 0; j < nn; ++j) {
            // Direct sum with isign as the sign of the exponent and no division by nn, so the
            // transform is expected to be unscaled in both directions.
            std::complex<double> sum = 0.0;
            for (std::size_t k = 0; k < nn; ++k)
                sum += x[k] * std::polar(1.0, isign * 2.0 * M_PI * double(j * k) / double(nn));
            EXPECT_NEAR(d[2 * j], sum.real(), 1e-12) << isign << " " << j;
            EXPECT_NEAR(d[2 * j + 1], sum.imag(), 1e-12) << isign << " " << j;
        }
    }
}

TEST(Four1, CountNotAPowerOfTwoLeavesDataAlone) {
    for (std::size_t nn : {3u, 6u, 12u}) {
        SCOPED_TRACE(nn);
        std::vector<double> data(2 * nn);
        // The entries are all different, so even a swap of two of them would show in the exact
        // comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = 0.5 * static_cast<double>(i) + 1.0;
        const std::vector<double> before = data;
        magnitude::four1(data, nn, 1);
        EXPECT_EQ(data, before);
    }
}

}  // namespace
