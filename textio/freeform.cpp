// Free-format (list-directed) reading and writing.
#include "textio_impl.h"

#include <climits>
#include <cmath>

namespace textio {
namespace detail {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// An unquoted token stops before a comma or slash and leaves it for Scanner::next to judge, so
// "1/2" gives the value 1 and then ends the read.
bool ends_token(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text is a view into the current record, not a copy. Doubled quotes are still doubled in it;
// fill_text reduces them, which is why the quote character travels along.
struct Token {
    std::string_view text;  // for a quoted string: what lies between the quotes
    bool quoted = false;
    char quote = 0;
};

// Null leaves the variable as it was, Slash ends the whole read with the remaining variables
// unchanged, and End means the records ran out while a value was still wanted.
enum class Got { Value, Null, Slash, End };

// Walks the values of one read across its records.
class Scanner {
public:
    Scanner(Unit& u) : u_(u) {}

    bool start() { return next_record(u_, rec_); }

    // Yields one value per call and fetches further records as needed. The first comma after a
    // value only separates; a comma with no value before it gives a null, so "1,,2" yields 1,
    // null, 2 and ",5" yields null, 5.
    Got next(Token& t) {
        // Pending repeats are used up before any scanning, so no new record takes the place of
        // rec_ while repeat_ still views the old one.
        if (repeat_left_ > 0) {
            --repeat_left_;
            if (repeat_null_) return Got::Null;
            t = repeat_;
            return Got::Value;
        }
        for (;;) {
            while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
            if (pos_ == rec_.size()) {
                // The end of a record separates like a blank.
                if (!next_record(u_, rec_)) return Got::End;
                pos_ = 0;
                continue;
            }
            char c = rec_[pos_];
            if (c == ',') {
                ++pos_;
                if (after_value_) {
                    after_value_ = false;
                    continue;
                }
                return Got::Null;
            }
            // pos_ stays on the slash, so a further call would return Slash again.
            if (c == '/') return Got::Slash;
            // Holds for a repeated null as well: in "2*,5" the comma behind the asterisk then
            // counts as the separator and adds no third null.
            after_value_ = true;
            std::size_t j = pos_;
            while (j < rec_.size() && is_digit(rec_[j])) ++j;
            // Digits are a repeat count only with an asterisk directly behind them. For "12" or
            // "12.5" pos_ has not moved, and scan takes the token from its first digit.
            if (j > pos_ && j < rec_.size() && rec_[j] == '*') {
                std::size_t r = 0;
                for (std::size_t i = pos_; i < j; ++i)
                    r = r > (SIZE_MAX / 10) ? SIZE_MAX / 10
                                            : r * 10 + static_cast<std::size_t>(rec_[i] - '0');
                if (r == 0) fault(59, u_);
                pos_ = j + 1;
                // This call returns the first of the r values: "3*7" gives 7 now and leaves two
                // for later calls.
                repeat_left_ = r - 1;
                if (pos_ == rec_.size() || ends_token(rec_[pos_])) {
                    repeat_null_ = true;
                    return Got::Null;
                }
                repeat_null_ = false;
                scan(t);
                repeat_ = t;
                return Got::Value;
            }
            scan(t);
            return Got::Value;
        }
    }

private:
    // Expects pos_ on the first character of a token and leaves it just behind the token, past the
    // closing quote if there is one.
    void scan(Token& t) {
        char c = rec_[pos_];
        if (c == '\'' || c == '"') {
            // Quoted: up to the closing quote (a doubled one stands for
            // itself) or, when it is missing, the end of the record.
            std::size_t b = pos_ + 1, i = b;
            for (;;) {
                std::size_t q = rec_.find(c, i);
                if (q == std::string_view::npos) {
                    i = rec_.size();
                    pos_ = i;
                    break;
                }
                if (q + 1 < rec_.size() && rec_[q + 1] == c) {
                    i = q + 2;
                    continue;
                }
                i = q;
                pos_ = q + 1;
                break;
            }
            t.text = rec_.substr(b, i - b);
            t.quoted = true;
            t.quote = c;
            return;
        }
        std::size_t b = pos_;
        while (pos_ < rec_.size() && !ends_token(rec_[pos_])) ++pos_;
        t.text = rec_.substr(b, pos_ - b);
        t.quoted = false;
    }

    Unit& u_;
    std::string_view rec_;
    std::size_t pos_ = 0;
    bool after_value_ = false;
    std::size_t repeat_left_ = 0;
    bool repeat_null_ = false;
    Token repeat_;
};

struct Number {
    bool whole = false;  // digits only: an integer
};

// Checks the number syntax: sign, digits with an optional point, exponent
// letter E, D or Q with an optional sign and digits.
bool number_syntax(std::string_view s, Number& n) {
    std::size_t i = 0, len = s.size();
    if (i < len && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    while (i < len && is_digit(s[i])) ++i, ++digits;
    if (i < len && s[i] == '.') {
        point = true;
        ++i;
        while (i < len && is_digit(s[i])) ++i, ++digits;
    }
    // "5." and ".5" pass, a lone sign or point does not.
    if (digits == 0) return false;
    bool exponent = false;
    if (i < len) {
        char c = static_cast<char>(s[i] | 0x20);
        if (c != 'e' && c != 'd' && c != 'q') return false;
        exponent = true;
        ++i;
        if (i < len && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t ed = 0;
        while (i < len && is_digit(s[i])) ++i, ++ed;
        if (ed == 0 || i != len) return false;
    }
    // Lets fill_int read plain digits exactly; "7." and "1E3" are valid integers too but go
    // through float.
    n.whole = !point && !exponent;
    return true;
}

// Expects text that passed number_syntax, where a d or q can only be the exponent letter. It
// becomes e, the letter the standard conversions in decimal_to_float understand.
float to_float(std::string_view s) {
    char small[64];
    std::string big;
    char* p = small;
    if (s.size() > sizeof small) {
        big.resize(s.size());
        p = big.data();
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        char l = static_cast<char>(c | 0x20);
        p[i] = (l == 'd' || l == 'q') ? 'e' : c;
    }
    return decimal_to_float(std::string_view(p, s.size()));
}

void fill_real(Unit& u, const Token& t, float& v) {
    Number n;
    if (t.quoted || !number_syntax(t.text, n)) fault(59, u);
    v = to_float(t.text);
}

void fill_int(Unit& u, const Token& t, std::int32_t& v) {
    Number n;
    if (t.quoted || !number_syntax(t.text, n)) fault(59, u);
    if (n.whole) {
        std::string_view s = t.text;
        bool neg = s[0] == '-';
        if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
        std::int64_t m = 0;
        for (char c : s) {
            m = m * 10 + (c - '0');
            // Tested after each digit, so m cannot overflow however long the token is. The bound
            // is 2^31 because the sign is not applied yet: -2147483648 passes, while 2147483648 is
            // caught by the test after the loop.
            if (m > 2147483648LL) fault(64, u);
        }
        if (neg) m = -m;
        if (m > INT32_MAX) fault(64, u);
        v = static_cast<std::int32_t>(m);
        return;
    }
    float f = to_float(t.text);
    // Both bounds are exact floats, and the largest float below the upper one is 2147483520, so
    // the cast cannot overflow. An infinity from a huge exponent fails here too.
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) fault(64, u);
    v = static_cast<std::int32_t>(f);  // toward zero
}

// The length of v is set by the caller and kept: longer text is cut, shorter text is filled with
// blanks. The token 'it''s' read into six characters gives "it's" and two blanks.
void fill_text(const Token& t, std::string& v) {
    std::size_t len = v.size();
    v.assign(len, ' ');
    std::size_t k = 0;
    for (std::size_t i = 0; i < t.text.size() && k < len; ++i, ++k) {
        v[k] = t.text[i];
        if (t.quoted && t.text[i] == t.quote) ++i;  // doubled quote
    }
}

// Places the items of one write on lines of at most 80 columns.
class LineBuilder {
public:
    // The buffer may already hold text, so columns are counted from its size at this moment.
    explicit LineBuilder(std::string& out) : out_(out), start_(out.size()) {}

    void number_field(const char* f, std::size_t w) {
        // Reals are 15 wide and integers 12, so five reals or six integers fill a line. An empty
        // line is never broken, which would only leave a blank one.
        if (col() > 0 && col() + w > static_cast<std::size_t>(kLineWidth)) new_line();
        out_.append(f, w);
        last_ = Last::Number;
    }

    void text(std::string_view t) {
        std::size_t c = col();
        if (c == 0) {
            from_line_start(t);
        } else {
            std::size_t left = kLineWidth - c;
            if (last_ == Last::Number) {
                if (left == 0) {
                    new_line();
                    from_line_start(t);
                } else if (t.size() + 1 <= left) {
                    out_.push_back(' ');
                    out_.append(t);
                } else if (t.size() <= left) {
                    // Fits only without its blank: the rest goes on below.
                    out_.push_back(' ');
                    out_.append(t.substr(0, left - 1));
                    new_line();
                    from_line_start(t.substr(left - 1));
                } else {
                    out_.push_back(' ');
                    new_line();
                    from_line_start(t);
                }
            } else if (t.size() <= left) {
                out_.append(t);
            } else {
                new_line();
                from_line_start(t);
            }
        }
        last_ = Last::Text;
    }

    void finish() { out_.push_back('\n'); }

private:
    enum class Last { None, Number, Text };

    std::size_t col() const { return out_.size() - start_; }

    void new_line() {
        out_.push_back('\n');
        start_ = out_.size();
        last_ = Last::None;
    }

    // One leading blank, at most 79 characters a line.
    void from_line_start(std::string_view t) {
        constexpr std::size_t piece = kLineWidth - 1;
        // Text of exactly 79 characters stays on one line; 100 characters become 79 and 21.
        while (t.size() > piece) {
            out_.push_back(' ');
            out_.append(t.substr(0, piece));
            new_line();
            t.remove_prefix(piece);
        }
        out_.push_back(' ');
        out_.append(t);
    }

    std::string& out_;
    std::size_t start_;
    Last last_ = Last::None;
};

}  // namespace
}  // namespace detail

using namespace detail;

// Takes at least one record, even without items. Values stored before a fault, a slash or the end
// of the file stay stored.
bool read(int unit, std::initializer_list<In> items, bool end_expected) {
    Unit& u = input_unit(unit);
    Scanner sc(u);
    if (!sc.start()) return end_of_file(u, end_expected);
    Token t;
    for (const In& item : items) {
        std::size_t count = item.kind() == In::Kind::Text ? 1 : item.count();
        for (std::size_t i = 0; i < count; ++i) {
            switch (sc.next(t)) {
            case Got::End: return end_of_file(u, end_expected);
            case Got::Slash: return true;
            case Got::Null: continue;
            case Got::Value: break;
            }
            switch (item.kind()) {
            case In::Kind::Int: fill_int(u, t, item.int_at(i)); break;
            case In::Kind::Real: fill_real(u, t, item.real_at(i)); break;
            case In::Kind::Text: fill_text(t, item.text()); break;
            }
        }
    }
    return true;
}

void write(int unit, std::initializer_list<Out> items) {
    Unit& u = output_unit(unit);
    begin_output(u);
    // Has to follow begin_output, since the size of u.out at this point becomes column 0.
    LineBuilder line(u.out);
    std::string field;
    auto real = [&](float v) {
        field.clear();
        put_free_real(field, v);
        line.number_field(field.data(), field.size());
    };
    auto integer = [&](std::int32_t v) {
        field.clear();
        put_free_int(field, v);
        line.number_field(field.data(), field.size());
    };
    for (const Out& item : items) {
        switch (item.kind()) {
        case Out::Kind::Int: integer(item.int_value()); break;
        case Out::Kind::Real: real(item.real_value()); break;
        case Out::Kind::Text: line.text(item.text()); break;
        case Out::Kind::IntArray:
            for (std::int32_t v : item.ints()) integer(v);
            break;
        case Out::Kind::RealArray:
            for (float v : item.reals()) real(v);
            break;
        }
    }
    line.finish();
    end_output(u);
}

std::string free_real(float v) {
    std::string s;
    put_free_real(s, v);
    return s;
}

std::string free_int(std::int32_t v) {
    std::string s;
    put_free_int(s, v);
    return s;
}

}  // namespace textio
