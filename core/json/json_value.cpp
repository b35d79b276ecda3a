/*
 * Parses JSON text into a tree of JsonValue by recursive descent, in one forward pass. Root reads
 * one value, and Value picks a reader by the first byte; Object and Array call Value again for
 * what they hold. All readers share the cursor and the line bookkeeping, and each leaves the
 * cursor just past what it consumed. An error throws with the cursor's position, so a caller gets
 * a whole tree or none. Strings are decoded and checked, while numbers are checked but kept as
 * text.
 */
#include "core/json/json_value.h"

#include "core/base/errors.h"

namespace selvano {

namespace {

// Holds only a view of the text, which must outlive the parser. The cursor is never reset, so an
// instance serves for one call of Root.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    JsonValue Root() {
        // The mark is not white space to SkipSpace, so it is stepped over here. Moving lineStart_
        // as well makes the first visible character column 1.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
            lineStart_ = 3;
        }
        SkipSpace();
        JsonValue v = Value(0);
        SkipSpace();
        if (pos_ != s_.size()) Fail("kök değerden sonra fazla metin");
        return v;
    }

private:
    [[noreturn]] void Fail(std::string_view what) const {
        // The position comes from the cursor, so callers leave it on the offending byte before
        // failing: cursor 12 on a line starting at 10 reports column 3.
        throw JsonFormatError("JSON biçim hatası: " + std::string(what) + " (satır " +
                              std::to_string(line_) + ", sütun " +
                              std::to_string(pos_ - lineStart_ + 1) + ")");
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // The '\0' at the end matches no expected character, which lets the readers compare without a
    // bounds check of their own.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

    void SkipSpace() {
        while (!AtEnd()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                // This is the only place that counts lines. That is enough because a raw line feed
                // inside a string is refused.
                lineStart_ = ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    void Expect(char c, std::string_view what) {
        if (Peek() != c) Fail(what);
        ++pos_;
    }

    JsonValue Value(int depth) {
        JsonValue v;
        // Taken before the cursor moves, so the position is the value's first byte; callers skip
        // white space beforehand.
        v.Line = static_cast<std::uint32_t>(line_);
        v.Column = static_cast<std::uint32_t>(pos_ - lineStart_ + 1);
        if (AtEnd()) Fail("belge beklenmedik yerde bitti");
        switch (s_[pos_]) {
        case '{':
            v.Type = JsonValue::Kind::Object;
            // Root passes depth 0, so the outermost container is level 1. Plain values add no
            // level.
            Object(v, depth + 1);
            break;
        case '[':
            v.Type = JsonValue::Kind::Array;
            Array(v, depth + 1);
            break;
        case '"':
            v.Type = JsonValue::Kind::String;
            v.Text = String();
            break;
        case 't':
            Literal("true");
            v.Type = JsonValue::Kind::True;
            break;
        case 'f':
            Literal("false");
            v.Type = JsonValue::Kind::False;
            break;
        case 'n':
            Literal("null");
            v.Type = JsonValue::Kind::Null;
            break;
        // Anything unrecognised lands here too, and Number refuses it unless it starts with a
        // digit or a minus followed by one.
        default:
            v.Type = JsonValue::Kind::Number;
            v.Text = Number();
            break;
        }
        return v;
    }

    // Only the word itself is compared. In "truex" the leftover "x" is refused by the caller,
    // which expects a comma, a closing bracket or the end of the text.
    void Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) Fail("geçersiz değer");
        pos_ += word.size();
    }

    // Bounds the recursion, so deeply nested input ends in a format error before it can exhaust
    // the stack.
    void CheckDepth(int depth) const {
        if (depth > JsonValue::MaxDepth) Fail("iç içe geçme 64 düzeyi aşıyor");
    }

    void Object(JsonValue& v, int depth) {
        CheckDepth(depth);
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            // Also reached after a comma, so a trailing comma in an object fails here without the
            // special check that Array has.
            if (Peek() != '"') Fail("üye adı bekleniyordu");
            std::string name = String();
            SkipSpace();
            Expect(':', "':' bekleniyordu");
            SkipSpace();
            JsonValue item = Value(depth);
            v.Members.emplace_back(std::move(name), std::move(item));
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                SkipSpace();
                continue;
            }
            Expect('}', "',' ya da '}' bekleniyordu");
            return;
        }
    }

    void Array(JsonValue& v, int depth) {
        CheckDepth(depth);
        ++pos_;
        SkipSpace();
        if (Peek() == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            v.Items.push_back(Value(depth));
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                SkipSpace();
                // Value would refuse the bracket anyway; checking here gives a message that names
                // the comma.
                if (Peek() == ']') Fail("sondaki virgül");
                continue;
            }
            Expect(']', "',' ya da ']' bekleniyordu");
            return;
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // Walks the JSON number grammar without converting, so a huge exponent or a long run of digits
    // cannot overflow here.
    std::string Number() {
        std::size_t start = pos_;
        if (Peek() == '-') ++pos_;
        // A leading zero stands alone: "01" yields "0", and the remaining "1" is then refused by
        // the caller.
        if (Peek() == '0') {
            ++pos_;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) ++pos_;
        } else {
            Fail("geçersiz değer");
        }
        if (Peek() == '.') {
            ++pos_;
            if (!IsDigit(Peek())) Fail("geçersiz sayı");
            while (IsDigit(Peek())) ++pos_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!IsDigit(Peek())) Fail("geçersiz sayı");
            while (IsDigit(Peek())) ++pos_;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    unsigned Hex4() {
        // The cursor moves only after all four digits have passed, so an error points at the start
        // of the group.
        if (s_.size() - pos_ < 4) Fail("geçersiz \\u kaçışı");
        unsigned u = 0;
        for (int i = 0; i < 4; ++i) {
            int h = Hex(s_[pos_ + i]);
            if (h < 0) Fail("geçersiz \\u kaçışı");
            u = u * 16 + static_cast<unsigned>(h);
        }
        pos_ += 4;
        return u;
    }

    // Encodes a code point as one to four UTF-8 bytes: 0x20AC falls in the three-byte range and
    // becomes E2 82 AC. Callers must have joined surrogates already.
    static void Append(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Copies one UTF-8 sequence, rejecting overlong forms, surrogates and
    // code points above U+10FFFF.
    void Utf8(std::string& out) {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(s_[i]); };
        unsigned c = b(pos_);
        int n;
        unsigned cp;
        // C0 and C1 could only start overlong forms, and F5 and up would exceed U+10FFFF, so the
        // lead ranges leave them out. n counts the bytes after the lead.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            Fail("geçersiz UTF-8");
        }
        if (s_.size() - pos_ <= static_cast<std::size_t>(n)) Fail("geçersiz UTF-8");
        for (int i = 1; i <= n; ++i) {
            unsigned t = b(pos_ + i);
            if ((t & 0xC0) != 0x80) Fail("geçersiz UTF-8");
            cp = (cp << 6) | (t & 0x3F);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 has the right shape but
        // decodes to 0, below the three-byte minimum of 0x800.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            Fail("geçersiz UTF-8");
        }
        out.append(s_.substr(pos_, n + 1));
        pos_ += n + 1;
    }

    // Expects the cursor on the opening quote and leaves it after the closing one. Used for member
    // names as well as values.
    std::string String() {
        ++pos_;
        std::string out;
        for (;;) {
            if (AtEnd()) Fail("metin kapanmadan belge bitti");
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) Fail("metinde denetim karakteri");
            if (c >= 0x80) {
                Utf8(out);
                continue;
            }
            if (c != '\\') {
                // Plain ASCII runs are copied whole.
                std::size_t end = pos_ + 1;
                while (end < s_.size()) {
                    unsigned char d = static_cast<unsigned char>(s_[end]);
                    if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
                    ++end;
                }
                out.append(s_.data() + pos_, end - pos_);
                pos_ = end;
                continue;
            }
            ++pos_;
            char e = Peek();
            ++pos_;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned u = Hex4();
                // A low surrogate is valid only as the second half of a pair, and that half is
                // consumed below, so one met here has no partner.
                if (u >= 0xDC00 && u <= 0xDFFF) Fail("eşsiz vekil karakter");
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (s_.substr(pos_, 2) != "\\u") Fail("eşsiz vekil karakter");
                    pos_ += 2;
                    unsigned low = Hex4();
                    if (low < 0xDC00 || low > 0xDFFF) Fail("eşsiz vekil karakter");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                }
                Append(out, u);
                break;
            }
            default:
                // Steps back onto the escape letter so that the column is right. At the end of the
                // text Peek gave '\0', and this returns the cursor to the end.
                --pos_;
                Fail("geçersiz kaçış");
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // Index of the current line's first byte; columns are measured from it.
    std::size_t lineStart_ = 0;
};

}  // namespace

// Out of line: the member list holds the type itself.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
// Being noexcept lets a growing vector move its elements; otherwise it would copy whole subtrees.
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// The tree owns its strings, so the input text may be released after the call.
JsonValue JsonValue::Parse(std::string_view text) {
    return Parser(text).Root();
}

std::string JsonValue::Where() const {
    return "(satır " + std::to_string(Line) + ", sütun " + std::to_string(Column) + ")";
}

}  // namespace selvano
