// Just enough of a JSON reader to check gwhost's output: strict, throws on anything malformed.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace minijson {

// One node of the parsed tree, which owns its text and children. The kind says which field holds
// the value; the others keep their defaults, and an untouched Value is null.
struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // Throws for a missing key and for a value that is no object, so a chain such as v["a"]["b"]
    // stops at the first link that fails and names it. Use Has to ask without an exception.
    const Value& operator[](const std::string& key) const {
        const auto it = members.find(key);
        if (kind != Kind::Object || it == members.end()) throw std::runtime_error("no member " + key);
        return it->second;
    }
    // The check in at() makes an index past the end throw, and so does any index into a value that
    // is no array, as its items are empty.
    const Value& operator[](std::size_t index) const { return items.at(index); }
    bool Has(const std::string& key) const { return members.count(key) != 0; }
};

// A recursive descent reader that goes over the text once. Read calls itself for each nested
// value, and every step leaves m_pos just behind what it consumed, so the next step can go on from
// there.
class Reader {
  public:
    explicit Reader(const std::string& text) : m_text(text) {}

    // A valid value followed by anything but blanks is an error: "{} x" fails at the x.
    Value Document() {
        Value value = Read();
        Blank();
        if (m_pos != m_text.size()) Fail("text after the document");
        return value;
    }

  private:
    // Never returns, so callers need no path after it. The position is the byte offset reached so
    // far, which can lie just past the offending character.
    [[noreturn]] void Fail(const std::string& why) {
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(m_pos));
    }
    void Blank() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' ||
                                         m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Skips blanks first, even when the character then does not match, and consumes the character
    // only on a match.
    bool Take(char c) {
        Blank();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected ") + c);
    }
    // Skips no blanks and moves only on a full match, so Read can try one word after another from
    // the same place. Near the end of the text compare() sees a shorter piece, which cannot match.
    bool Word(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0) return false;
        m_pos += w.size();
        return true;
    }
    Value Read() {
        Blank();
        if (m_pos >= m_text.size()) Fail("unexpected end");
        Value v;
        const char c = m_text[m_pos];
        if (c == '{') {
            ++m_pos;
            v.kind = Value::Kind::Object;
            // The empty object is settled here because the loop below demands a key each time
            // round. That also makes a comma before the closing brace an error.
            if (Take('}')) return v;
            do {
                Blank();
                const std::string key = String();
                Expect(':');
                // When a key occurs twice, the later value replaces the earlier one.
                v.members[key] = Read();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++m_pos;
            v.kind = Value::Kind::Array;
            if (Take(']')) return v;
            // After a comma another value must follow, so "[1,]" fails with "not a value" at the
            // bracket.
            do v.items.push_back(Read());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = Value::Kind::String;
            v.text = String();
        } else if (Word("true") || Word("false")) {
            v.kind = Value::Kind::Bool;
            // Either word has been consumed by now, so its last two letters tell them apart:
            // "true" ends in "ue", "false" in "se".
            v.boolean = m_text[m_pos - 1] == 'e' && m_text[m_pos - 2] == 'u';
        } else if (Word("null")) {
        } else {
            // strtod finds the end of the number itself; the terminating null of c_str() stops it
            // at the end of the text. If it consumed nothing, this is no value at all.
            const char* begin = m_text.c_str() + m_pos;
            char* end = nullptr;
            v.number = std::strtod(begin, &end);
            if (end == begin) Fail("not a value");
            m_pos += static_cast<std::size_t>(end - begin);
            v.kind = Value::Kind::Number;
        }
        return v;
    }
    // Expects m_pos on the opening quote and skips no blanks, so callers do that first.
    std::string String() {
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') Fail("expected a string");
        ++m_pos;
        std::string out;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            char c = m_text[m_pos++];
            // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is
            // signed and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c == '\\') {
                if (m_pos >= m_text.size()) Fail("unfinished escape");
                c = m_text[m_pos++];
                switch (c) {
                    case '"':
                    case '\\':
                    case '/':
                        out.push_back(c);
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'u':
                        if (m_pos + 4 > m_text.size()) Fail("short \\u escape");
                        out += "\\u" + m_text.substr(m_pos, 4);  // kept as written; enough for tests
                        m_pos += 4;
                        break;
                    default:
                        Fail("bad escape");
                }
                continue;
            }
            out.push_back(c);
        }
        if (m_pos >= m_text.size()) Fail("unterminated string");
        ++m_pos;
        return out;
    }

    // Only a reference, so the text must outlive the Reader. Parse keeps to this, as the whole
    // read ends before it returns.
    const std::string& m_text;
    std::size_t m_pos = 0;
};

inline Value Parse(const std::string& text) {
    return Reader(text).Document();
}

}  // namespace minijson
