#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

namespace color_detail {

// Single left-to-right cursor over a format text, shared by the two parsers.
class TextScanner {
public:
    explicit TextScanner(std::string_view text) : text_(text) {}

    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    void advance(std::size_t n = 1) { pos_ += n; }
    std::string_view rest() const { return text_.substr(pos_); }
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }

    // Longest entry of words[] that prefixes the rest; returns its index or -1 and
    // moves past the match. With foldCase the text is lower-cased before comparing.
    template <std::size_t N> int matchLongest(std::string_view const (&words)[N], bool foldCase) {
        int best = -1;
        std::size_t bestLen = 0;
        std::string_view r = rest();
        for (std::size_t i = 0; i < N; ++i) {
            std::string_view w = words[i];
            if (w.size() <= bestLen || w.size() > r.size())
                continue;
            bool same = true;
            for (std::size_t k = 0; k < w.size() && same; ++k) {
                char c = r[k];
                if (foldCase)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                same = c == w[k];
            }
            if (same) {
                best = static_cast<int>(i);
                bestLen = w.size();
            }
        }
        if (best >= 0)
            pos_ += bestLen;
        return best;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace color_detail
