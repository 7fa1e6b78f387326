#pragma once
// Strict Base64 (RFC 4648, section 4): the standard alphabet, padded with
// "=" to a whole number of four-character groups, nothing else (no line
// breaks, no blanks), nothing after the padding, and the unused bits of a
// padded group zero, as every encoder writes them. "QUJ" (unpadded), "Q"
// and "QUJDx" are refused, so a cut-off upload is never stored shorter.
//
// Base64Decoder takes the text in pieces as an upload's body arrives; it
// gives out the bytes of each complete group at once and holds back at
// most one group: a partial one, or a padded one until the text ends.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bc::agent {

class Base64Decoder {
  public:
    // Decodes what it can of `text` onto `out`; returns how many characters
    // of `text` it took: all of them, or fewer at the first one that cannot
    // continue Base64 (then the decoder is failed and takes nothing more).
    std::size_t feed(std::string_view text, std::string& out);
    // The text has ended: the held-back padded group goes onto `out`. False
    // when the text as a whole is not Base64 (failed, or a partial group).
    bool finish(std::string& out);

    bool failed() const { return failed_; }
    // The characters taken but not yet decoded (at most four).
    std::string_view held() const { return {held_, held_size_}; }
    void reset() { *this = Base64Decoder(); }

  private:
    char held_[4] = {};
    std::size_t held_size_ = 0;
    bool padded_ = false;  // held_ is a complete group with "=" padding
    bool failed_ = false;
};

// The whole of `text`, strictly; nullopt when it is not Base64.
std::optional<std::string> decode_base64(std::string_view text);

// `bytes` in Base64 with padding (the inverse of decode_base64).
std::string encode_base64(std::string_view bytes);

}  // namespace bc::agent
