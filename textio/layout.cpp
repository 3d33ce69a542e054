// Fixed-column records: layouts such as "(F8.4,1X,A2)", parsed once, and
// the reading and writing of one record by a layout.
#include "textio_impl.h"

#include <climits>
#include <stdexcept>
#include <vector>

namespace textio {

// For "(I3,2(F8.4,1X))" the fields are I3, F8.4, 1X, F8.4, 1X and restart is 1, the first field of
// the group.
struct Layout::Impl {
    struct Field {
        char kind;  // 'F', 'E', 'I', 'A' or 'X'
        int w;      // width; for 'A' without a width: -1, the item's length
        int d;
    };
    std::vector<Field> fields;  // groups unrolled
    std::size_t restart = 0;    // where extra items go on, on a new record
    bool has_data = false;
};

namespace {

using Field = Layout::Impl::Field;

constexpr int kMaxWidth = 255;
// Caps the unrolled list, since nested counts multiply: "(1000(1000(I1)))" would otherwise ask for
// a million fields.
constexpr std::size_t kMaxFields = 100000;

class Parser {
public:
    Parser(std::string_view text, Layout::Impl& impl) : s_(text), impl_(impl) {}

    void parse() {
        skip();
        expect('(');
        list(true);
        expect(')');
        skip();
        if (i_ != s_.size()) fail("text after the closing parenthesis");
        bool data_after_restart = false;
        for (std::size_t j = 0; j < impl_.fields.size(); ++j) {
            // Only fields other than X consume an item. The loops in format_into and read test
            // has_data because a layout such as "(3X)" would never use up its items.
            if (impl_.fields[j].kind == 'X') continue;
            impl_.has_data = true;
            if (j >= impl_.restart) data_after_restart = true;
        }
        // In "(I5,(2X))" restart points at the 2X alone, and going on there would start new
        // records forever without taking an item. Such a layout starts over from its first field.
        if (!data_after_restart) impl_.restart = 0;
    }

private:
    [[noreturn]] void fail(const char* why) {
        throw std::invalid_argument("record layout \"" + std::string(s_) + "\": " + why);
    }
    void skip() {
        while (i_ < s_.size() && s_[i_] == ' ') ++i_;
    }
    bool peek(char c) {
        skip();
        return i_ < s_.size() && s_[i_] == c;
    }
    void expect(char c) {
        if (!peek(c)) fail("unexpected character");
        ++i_;
    }
    // Returns `absent` when no digit follows, so callers can tell a missing number from a zero.
    // Blanks may stand before the digits but not between them.
    int number(int absent) {
        skip();
        if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return absent;
        long v = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            v = v * 10 + (s_[i_++] - '0');
            // Tested after each digit, which keeps v from overflowing on a long run of digits.
            if (v > 100000) fail("number too large");
        }
        return static_cast<int>(v);
    }
    void add(const Field& f) {
        if (impl_.fields.size() >= kMaxFields) fail("too many fields");
        impl_.fields.push_back(f);
    }

    void list(bool top) {
        for (;;) {
            item(top);
            if (!peek(',')) return;
            ++i_;
        }
    }

    void item(bool top) {
        int r = number(-1);
        skip();
        if (i_ >= s_.size()) fail("unexpected end");
        // Clearing this bit turns lower-case letters into capitals, so "f8.4" works like "F8.4".
        // The parenthesis is compared in its raw form because the mask would change it.
        char c = static_cast<char>(s_[i_] & ~0x20);
        if (s_[i_] == '(') {
            ++i_;
            std::size_t first = impl_.fields.size();
            list(false);
            expect(')');
            std::size_t last = impl_.fields.size();
            int times = r < 0 ? 1 : r;
            // The first copy is already in the list from the recursive call. `last` was taken
            // before the loop, so the copies are not themselves copied: "3(I2,1X)" adds its two
            // fields twice more.
            for (int k = 1; k < times; ++k)
                for (std::size_t j = first; j < last; ++j) add(impl_.fields[j]);
            // Each later group at the top level overwrites this, so the last one wins. Nested
            // groups come in with `top` false and leave it alone.
            if (top) impl_.restart = first;
            return;
        }
        ++i_;
        Field f{c, 0, 0};
        switch (c) {
        case 'X':
            // The number before X is its width, not a repeat count: "3X" is one field of three
            // columns.
            f.w = r < 0 ? 1 : r;
            add(f);
            return;
        case 'F':
        case 'E':
            f.w = number(-1);
            expect('.');
            f.d = number(-1);
            if (f.d < 0) fail("missing decimals");
            break;
        case 'I': f.w = number(-1); break;
        case 'A':
            f.w = number(-1);
            // A bare A keeps -1 and leaves before the width check below, which would refuse it.
            // The other kinds rely on that check to reject a missing width.
            if (f.w == -1) {
                for (int k = 0; k < (r < 0 ? 1 : r); ++k) add(f);
                return;
            }
            break;
        default: fail("unknown field");
        }
        if (f.w < 1 || f.w > kMaxWidth || f.d > kMaxWidth) fail("bad width");
        for (int k = 0; k < (r < 0 ? 1 : r); ++k) add(f);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    Layout::Impl& impl_;
};

}  // namespace

Layout::Layout(std::string_view text) : impl_(std::make_unique<Impl>()) { Parser(text, *impl_).parse(); }

// Defined here because destroying the unique_ptr needs the complete Impl.
Layout::~Layout() = default;

namespace detail {
namespace {

// Walks the items of a statement one value at a time, arrays element by element.
template <class Item>
class Items {
public:
    // Skips empty arrays at once, so whenever done() is false, item() and index() name a value
    // that exists. A scalar, an empty array and an array of two give three steps in all.
    Items(const Item* begin, const Item* end) : it_(begin), end_(end) { settle(); }
    bool done() const { return it_ == end_; }
    const Item& item() const { return *it_; }
    std::size_t index() const { return k_; }
    void advance() {
        ++k_;
        if (k_ >= size(*it_)) {
            ++it_;
            k_ = 0;
            settle();
        }
    }

private:
    static std::size_t size(const In& i) { return i.kind() == In::Kind::Text ? 1 : i.count(); }
    static std::size_t size(const Out& o) {
        switch (o.kind()) {
        case Out::Kind::IntArray: return o.ints().size();
        case Out::Kind::RealArray: return o.reals().size();
        default: return 1;
        }
    }
    void settle() {
        while (it_ != end_ && size(*it_) == 0) ++it_;
    }
    const Item* it_;
    const Item* end_;
    std::size_t k_ = 0;
};

// Writes one item by one field. X never arrives here, as format_into handles it. Where text and
// number do not match, the field is filled with asterisks; a number under a bare A gives a single
// one.
void put_field(std::string& out, const Field& f, const Out& o, std::size_t k) {
    enum { kInt, kReal, kText } kind;
    std::int32_t iv = 0;
    float fv = 0;
    switch (o.kind()) {
    case Out::Kind::Int: kind = kInt, iv = o.int_value(); break;
    case Out::Kind::IntArray: kind = kInt, iv = o.ints()[k]; break;
    case Out::Kind::Real: kind = kReal, fv = o.real_value(); break;
    case Out::Kind::RealArray: kind = kReal, fv = o.reals()[k]; break;
    default: kind = kText; break;
    }
    if (f.kind == 'A') {
        if (kind == kText) {
            put_text(out, o.text(), f.w < 0 ? static_cast<int>(o.text().size()) : f.w);
        } else {
            out.append(static_cast<std::size_t>(f.w < 0 ? 1 : f.w), '*');
        }
        return;
    }
    if (kind == kText) {
        out.append(static_cast<std::size_t>(f.w), '*');
        return;
    }
    if (f.kind == 'I') {
        if (kind == kReal) {
            if (!(fv > -2147483649.0f && fv < 2147483648.0f)) {
                out.append(static_cast<std::size_t>(f.w), '*');
                return;
            }
            // Cuts toward zero: 2.7 under I4 prints as 2.
            iv = static_cast<std::int32_t>(fv);
        }
        put_int(out, iv, f.w);
        return;
    }
    if (kind == kInt) fv = static_cast<float>(iv);
    if (f.kind == 'F')
        put_fixed(out, fv, f.w, f.d);
    else
        put_exponent(out, fv, f.w, f.d);
}

// An F or E field: blanks ignored, `d` implied decimals when there is no
// point; fault 64 for anything but a number.
float parse_real_field(Unit& u, std::string_view raw, int d) {
    std::string s;
    s.reserve(raw.size() + 16);
    for (char c : raw)
        if (c != ' ') s.push_back(c);
    if (s.empty()) return 0.0f;
    std::size_t i = 0, n = s.size();
    std::string num;
    if (s[i] == '+' || s[i] == '-') num.push_back(s[i++]);
    bool point = false;
    std::size_t digits = 0;
    while (i < n && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
        if (s[i] == '.') {
            if (point) fault(64, u);
            point = true;
        } else {
            ++digits;
        }
        num.push_back(s[i++]);
    }
    long exp = 0;
    if (i < n) {
        // Text such as "E5" or "+E3" ends up here.
        if (digits == 0) fault(64, u);  // an exponent needs a mantissa
        char c = static_cast<char>(s[i] | 0x20);
        if (c == 'e' || c == 'd' || c == 'q') {
            // The letter may be missing when a sign starts the exponent: "1.5-3" reads as 0.0015.
            ++i;
        } else if (s[i] != '+' && s[i] != '-') {
            fault(64, u);
        }
        bool neg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        if (i == n) fault(64, u);
        while (i < n) {
            if (s[i] < '0' || s[i] > '9') fault(64, u);
            // Further digits are checked but no longer added, so exp cannot overflow; by then it
            // is far outside the range of a float anyway.
            if (exp < 1000000) exp = exp * 10 + (s[i] - '0');
            ++i;
        }
        if (neg) exp = -exp;
    }
    if (digits == 0) return 0.0f;  // a lone sign or point
    // "12345" under F8.4 becomes 12345e-4, or 1.2345, while "1.5" keeps its own point. An explicit
    // exponent adds up with the implied decimals: "15E2" with d = 1 is 15e1.
    if (!point) exp -= d;
    num += 'e';
    num += std::to_string(exp);
    return decimal_to_float(num);
}

// Blanks are skipped wherever they stand, so "- 4 2" is -42, and a blank field or a lone sign
// gives 0. A sign after a digit or a second sign is fault 64.
std::int32_t parse_int_field(Unit& u, std::string_view raw) {
    std::int64_t m = 0;
    bool neg = false, sign = false, digit = false;
    for (char c : raw) {
        if (c == ' ') continue;
        if ((c == '+' || c == '-') && !sign && !digit) {
            sign = true;
            neg = c == '-';
        } else if (c >= '0' && c <= '9') {
            digit = true;
            m = m * 10 + (c - '0');
            if (m > 2147483648LL) fault(64, u);
        } else {
            fault(64, u);
        }
    }
    if (neg) m = -m;
    if (m > INT32_MAX) fault(64, u);
    return static_cast<std::int32_t>(m);
}

void take_field(Unit& u, const Field& f, std::string_view text, const In& item, std::size_t k) {
    if (item.kind() == In::Kind::Text) {
        std::string& v = item.text();
        std::size_t len = v.size();
        // The string keeps its length, and a wider field gives it the rightmost characters:
        // "ABCDE" read into three characters is "CDE". A narrower field is filled with blanks on
        // the right. The field's kind plays no part for text items.
        if (text.size() >= len) {
            v.assign(text.substr(text.size() - len));
        } else {
            v.assign(text);
            v.append(len - text.size(), ' ');
        }
        return;
    }
    bool int_field = f.kind == 'I';
    int d = f.kind == 'A' ? 0 : f.d;
    if (item.kind() == In::Kind::Int) {
        if (int_field) {
            item.int_at(k) = parse_int_field(u, text);
        } else {
            float r = parse_real_field(u, text, d);
            if (!(r >= -2147483648.0f && r < 2147483648.0f)) fault(64, u);
            item.int_at(k) = static_cast<std::int32_t>(r);
        }
    } else {
        item.real_at(k) =
            int_field ? static_cast<float>(parse_int_field(u, text)) : parse_real_field(u, text, d);
    }
}

// Appends the record(s) of a fixed-column write to `out`, without the last line end.
void format_into(std::string& out, const Layout::Impl& L, std::initializer_list<Out> items) {
    Items<Out> it(items.begin(), items.end());
    std::size_t i = 0;
    // Blanks from X are held back until a data field follows, so a record does not end in blanks
    // that come only from X.
    long skip = 0;
    while (!it.done() && L.has_data) {
        // Reached only while an item is still waiting, so items that exactly use up the fields
        // leave no empty record behind.
        if (i == L.fields.size()) {
            out.push_back('\n');
            skip = 0;
            i = L.restart;
        }
        const Field& f = L.fields[i++];
        if (f.kind == 'X') {
            skip += f.w;
            continue;
        }
        out.append(static_cast<std::size_t>(skip), ' ');
        skip = 0;
        put_field(out, f, it.item(), it.index());
        it.advance();
    }
}

}  // namespace
}  // namespace detail

using namespace detail;

// If the items need several records, they come back in one string with line ends between them and
// none after the last.
std::string format_record(const Layout& layout, std::initializer_list<Out> items) {
    std::string s;
    format_into(s, layout.impl(), items);
    return s;
}

void write(int unit, const Layout& layout, std::initializer_list<Out> items) {
    Unit& u = output_unit(unit);
    begin_output(u);
    format_into(u.out, layout.impl(), items);
    u.out.push_back('\n');
    end_output(u);
}

// Takes one record even when there are no items, and another each time the fields run out before
// the items do.
bool read(int unit, const Layout& layout, std::initializer_list<In> items, bool end_expected) {
    Unit& u = input_unit(unit);
    const Layout::Impl& L = layout.impl();
    std::string_view rec;
    if (!next_record(u, rec)) return end_of_file(u, end_expected);
    Items<In> it(items.begin(), items.end());
    std::size_t i = 0, pos = 0;
    // Lives outside the loop because `text` may view it until take_field is done.
    std::string padded;
    while (!it.done() && L.has_data) {
        if (i == L.fields.size()) {
            if (!next_record(u, rec)) return end_of_file(u, end_expected);
            i = L.restart;
            pos = 0;
        }
        const Field& f = L.fields[i++];
        // A bare A takes as many columns as the text item is long, or one column for a number.
        std::size_t w = f.w >= 0                             ? static_cast<std::size_t>(f.w)
                        : it.item().kind() == In::Kind::Text ? it.item().text().size()
                                                             : 1;
        if (f.kind == 'X') {
            pos += w;
            continue;
        }
        // Columns past the end of the record read as blanks.
        std::string_view text;
        if (pos + w <= rec.size()) {
            text = rec.substr(pos, w);
        } else {
            // With the record "12" an I5 field sees "12" and three blanks and reads 12; a field
            // wholly past the end is all blanks, which gives 0 for a number.
            padded.assign(pos < rec.size() ? rec.substr(pos) : std::string_view());
            padded.resize(w, ' ');
            text = padded;
        }
        pos += w;
        take_field(u, f, text, it.item(), it.index());
        it.advance();
    }
    return true;
}

}  // namespace textio
