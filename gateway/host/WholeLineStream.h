// An output stream whose text goes on a whole line at a time, so that what gwhost says on standard
// error lands between the trace lines of the plug-in's threads, never inside one.
#pragma once

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace gwhost {

class WholeLineBuffer final : public std::streambuf {
  public:
    explicit WholeLineBuffer(std::function<void(const std::string&)> out) : m_out(std::move(out)) {}
    ~WholeLineBuffer() override { WholeLineBuffer::sync(); }
    WholeLineBuffer(const WholeLineBuffer&) = delete;
    WholeLineBuffer& operator=(const WholeLineBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        m_line.push_back(traits_type::to_char_type(c));
        if (m_line.back() == '\n') Pass();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) {
            m_line.push_back(text[i]);
            if (text[i] == '\n') Pass();
        }
        return count;
    }
    // A flush passes a line not yet ended as it stands.
    int sync() override {
        if (!m_line.empty()) Pass();
        return 0;
    }

  private:
    void Pass() {
        m_out(m_line);
        m_line.clear();
    }

    std::function<void(const std::string&)> m_out;
    std::string m_line;
};

}  // namespace gwhost
