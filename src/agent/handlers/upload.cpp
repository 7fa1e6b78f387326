#include "handlers/upload.h"

#include <charconv>
#include <cstdint>

#include "handlers/common.h"
#include "protocol/files.h"
#include "protocol/json_parse.h"

namespace bc::agent::handlers {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Whether a JSON number is one the parser takes: nlohmann refuses one that
// overflows a double. Its digits are kept as a short equivalent (at most
// kDigits significant ones and a sticky last digit), which rounds exactly
// as the whole would, however long the number is.
class NumberToken {
  public:
    enum class State { Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

    void start(char c) {
        *this = NumberToken();
        if (c == '-')
            state_ = State::Minus;
        else
            digit(c, State::Int);
    }
    // False when `c` cannot continue the number (it may end it: ended()).
    bool take(char c) {
        switch (state_) {
            case State::Minus:
                if (!is_digit(c)) return false;
                digit(c, State::Int);
                return true;
            case State::Zero:
            case State::Int:
                if (state_ == State::Int && is_digit(c)) {
                    digit(c, State::Int);
                    return true;
                }
                if (c == '.') {
                    state_ = State::Dot;
                    return true;
                }
                if (c == 'e' || c == 'E') {
                    state_ = State::E;
                    return true;
                }
                return false;
            case State::Dot:
            case State::Frac:
                if (is_digit(c)) {
                    digit(c, State::Frac);
                    return true;
                }
                if (state_ == State::Frac && (c == 'e' || c == 'E')) {
                    state_ = State::E;
                    return true;
                }
                return false;
            case State::E:
                if (c == '+' || c == '-') {
                    exponent_negative_ = c == '-';
                    state_ = State::ESign;
                    return true;
                }
                [[fallthrough]];
            case State::ESign:
            case State::Exp:
                if (!is_digit(c)) return false;
                if (exponent_ < 1000000000) exponent_ = exponent_ * 10 + (c - '0');
                state_ = State::Exp;
                return true;
        }
        return false;
    }
    // Whether the number may end here, and is then a number the parser takes.
    bool ended() const {
        if (state_ != State::Zero && state_ != State::Int && state_ != State::Frac &&
            state_ != State::Exp)
            return false;
        if (significant_.empty()) return true;  // zero
        const long long e =
            integer_digits_ - leading_zeros_ + (exponent_negative_ ? -exponent_ : exponent_);
        if (e > 400) return false;  // at least 10^399
        if (e < -400) return true;  // zero or a denormal: finite
        std::string text = "0." + significant_ + (sticky_ ? "1" : "") + "e" + std::to_string(e);
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        (void)end;
        // Out of range is an overflow for a large value, an underflow (to a
        // finite value) for a small one.
        return ec != std::errc::result_out_of_range || e <= 0;
    }

  private:
    static constexpr std::size_t kDigits = 800;
    void digit(char c, State next) {
        if (state_ == State::Minus || next == State::Int) {
            if (state_ != State::Int && c == '0') next = State::Zero;
            ++integer_digits_;
        }
        if (significant_.empty() && c == '0') {
            ++leading_zeros_;
        } else if (significant_.size() < kDigits) {
            significant_ += c;
        } else if (c != '0') {
            sticky_ = true;
        }
        state_ = next;
    }

    State state_ = State::Minus;
    long long integer_digits_ = 0;
    long long leading_zeros_ = 0;
    std::string significant_;
    bool sticky_ = false;
    bool exponent_negative_ = false;
    long long exponent_ = 0;
};

}  // namespace

// The grammar of JSON as nlohmann's parser takes it (a UTF-8 byte order
// mark first, strict UTF-8 and escapes in strings, numbers a double holds),
// one byte at a time, and beside it the bounded parser's count of nesting.
struct UploadReader::Scanner {
    explicit Scanner(UploadReader& r) : reader(r) {}

    enum class State {
        Bom,  // at the very start
        Value,
        KeyOrEnd,
        Key,
        Colon,
        CommaOrObjectEnd,
        ValueOrArrayEnd,
        CommaOrArrayEnd,
        Done,
    };
    enum class Token { None, String, Number, Literal };

    UploadReader& reader;
    long long size = 0;
    bool blank = true;
    // parse_json's bracket count over the whole text.
    JsonNesting nesting;
    // The grammar; `off` once the text is refused or nested too deeply.
    bool invalid = false;
    bool off = false;
    bool ended = false;  // a NUL after the value: the rest is not read
    int bom_seen = 0;
    State state = State::Bom;
    std::vector<char> stack;
    Token token = Token::None;
    Role role = Role::Other;       // of the value being read
    Role after_key = Role::Other;  // of the value after the key just read
    bool is_key = false;
    std::string key;
    bool escape = false;
    int hex_left = 0;
    std::uint32_t code = 0;
    std::uint32_t high = 0;  // a high surrogate waiting for its low half
    int low_step = 0;        // 1: "\" expected, 2: "u" expected
    int utf8_left = 0;
    unsigned char utf8_low = 0x80, utf8_high = 0xBF;
    const char* literal = nullptr;
    std::size_t literal_at = 0;
    NumberToken number;
    std::string run;  // bytes of a string waiting to be passed on

    void refuse() {
        invalid = true;
        off = true;
    }

    void feed(std::string_view piece) {
        size += static_cast<long long>(piece.size());
        if (blank)
            for (const char c : piece)
                if (!is_blank(c)) {
                    blank = false;
                    break;
                }
        nesting.feed(piece);
        std::size_t i = 0;
        while (!off && !ended && i < piece.size()) {
            if (token == Token::String) {
                i = string_bytes(piece, i);
                continue;
            }
            step(piece[i]);
            ++i;
        }
    }

    // The text has ended.
    bool complete() {
        if (off) return false;
        if (token == Token::Number) {
            if (!number.ended()) return false;
            end_value(Json(0));
        }
        return token == Token::None && state == State::Done;
    }

    // --- values ---

    Role value_role() const {
        return stack.size() == 1 && stack.back() == '{' ? after_key : Role::Other;
    }

    void start_value(char c) {
        role = value_role();
        if (c == '{' || c == '[') {
            if (stack.empty() && c == '[') reader.on_other_value(Role::Other, Json::array());
            if (role != Role::Other)
                reader.on_other_value(role, c == '{' ? Json::object() : Json::array());
            stack.push_back(c);
            // Deeper than the bounded parser goes: refused as too deep, and
            // the nesting count says so on its own.
            if (stack.size() > static_cast<std::size_t>(MAX_JSON_DEPTH)) off = true;
            state = c == '{' ? State::KeyOrEnd : State::ValueOrArrayEnd;
            return;
        }
        if (stack.empty()) role = Role::Other;
        if (c == '"') {
            is_key = false;
            start_string();
            if (stack.empty()) reader.on_other_value(Role::Other, Json(""));
            reader.on_string_start(role);
            return;
        }
        if (c == '-' || is_digit(c)) {
            token = Token::Number;
            number.start(c);
            return;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            token = Token::Literal;
            literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
            literal_at = 1;
            return;
        }
        refuse();
    }

    void end_value(Json placeholder) {
        token = Token::None;
        if (stack.empty() || role != Role::Other)
            reader.on_other_value(role, std::move(placeholder));
        after_value();
    }

    void after_value() {
        if (stack.empty())
            state = State::Done;
        else
            state = stack.back() == '{' ? State::CommaOrObjectEnd : State::CommaOrArrayEnd;
    }

    void close_container(char c) {
        if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return refuse();
        stack.pop_back();
        role = Role::Other;
        after_value();
    }

    // One byte outside a string.
    void step(char c) {
        if (token == Token::Literal) {
            if (c != literal[literal_at]) return refuse();
            if (literal[++literal_at] == '\0') {
                const char first = literal[0];
                end_value(first == 'n' ? Json(nullptr) : Json(first == 't'));
            }
            return;
        }
        if (token == Token::Number) {
            if (number.take(c)) return;
            if (!number.ended()) return refuse();
            end_value(Json(0));
            // `c` ends the number and is read on its own below.
        }
        if (state == State::Bom) {
            if (bom_seen == 0 && static_cast<unsigned char>(c) == 0xEF) {
                bom_seen = 1;
                return;
            }
            if (bom_seen == 1) {
                if (static_cast<unsigned char>(c) != 0xBB) return refuse();
                bom_seen = 2;
                return;
            }
            if (bom_seen == 2) {
                if (static_cast<unsigned char>(c) != 0xBF) return refuse();
                state = State::Value;
                return;
            }
            state = State::Value;
        }
        // The parser reads a NUL where a token may start as the end of the
        // text: after the value, the rest is not read; anywhere else the
        // text has ended too soon.
        if (c == '\0') {
            if (state == State::Done)
                ended = true;
            else
                refuse();
            return;
        }
        if (is_blank(c)) return;
        switch (state) {
            case State::Bom:
            case State::Value:
                return start_value(c);
            case State::ValueOrArrayEnd:
                if (c == ']') return close_container(c);
                return start_value(c);
            case State::KeyOrEnd:
                if (c == '}') return close_container(c);
                [[fallthrough]];
            case State::Key:
                if (c != '"') return refuse();
                is_key = true;
                key.clear();
                start_string();
                return;
            case State::Colon:
                if (c != ':') return refuse();
                state = State::Value;
                return;
            case State::CommaOrObjectEnd:
                if (c == '}') return close_container(c);
                if (c != ',') return refuse();
                state = State::Key;
                return;
            case State::CommaOrArrayEnd:
                if (c == ']') return close_container(c);
                if (c != ',') return refuse();
                state = State::Value;
                return;
            case State::Done:
                return refuse();
        }
    }

    // --- strings ---

    void start_string() {
        token = Token::String;
        escape = false;
        hex_left = 0;
        high = 0;
        low_step = 0;
        utf8_left = 0;
        run.clear();
    }

    void emit(std::string_view bytes) {
        if (is_key) {
            if (key.size() < 16) key.append(bytes.substr(0, 16 - key.size()));
        } else {
            reader.on_string_bytes(role, bytes);
        }
    }

    void end_string() {
        token = Token::None;
        if (is_key) {
            after_key = Role::Other;
            if (stack.size() == 1) {
                if (key == "path")
                    after_key = Role::Path;
                else if (key == "content")
                    after_key = Role::Content;
                else if (key == "encoding")
                    after_key = Role::Encoding;
            }
            state = State::Colon;
            return;
        }
        reader.on_string_end(role);
        after_value();
    }

    void code_point(std::uint32_t c) {
        std::string bytes;
        append_utf8(bytes, c);
        emit(bytes);
    }

    // Bytes of a string from `i`: returns where it stopped.
    std::size_t string_bytes(std::string_view piece, std::size_t i) {
        // Plain characters pass on as one run.
        if (!escape && hex_left == 0 && low_step == 0 && utf8_left == 0) {
            std::size_t j = i;
            while (j < piece.size()) {
                const unsigned char c = static_cast<unsigned char>(piece[j]);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
                ++j;
            }
            if (j > i) {
                emit(piece.substr(i, j - i));
                return j;
            }
        }
        const unsigned char c = static_cast<unsigned char>(piece[i]);
        if (utf8_left > 0) {
            if (c < utf8_low || c > utf8_high) {
                refuse();
                return i;
            }
            utf8_low = 0x80;
            utf8_high = 0xBF;
            --utf8_left;
            emit(piece.substr(i, 1));
            return i + 1;
        }
        if (low_step == 1) {
            if (c != '\\') {
                refuse();
                return i;
            }
            low_step = 2;
            return i + 1;
        }
        if (low_step == 2) {
            if (c != 'u') {
                refuse();
                return i;
            }
            low_step = 0;
            hex_left = 4;
            code = 0;
            return i + 1;
        }
        if (hex_left > 0) {
            const int v = hex_value(static_cast<char>(c));
            if (v < 0) {
                refuse();
                return i;
            }
            code = code << 4 | static_cast<std::uint32_t>(v);
            if (--hex_left == 0) unicode_escape();
            return i + 1;
        }
        if (escape) {
            escape = false;
            switch (c) {
                case '"':
                case '\\':
                case '/':
                    emit(piece.substr(i, 1));
                    break;
                case 'b':
                    emit("\b");
                    break;
                case 'f':
                    emit("\f");
                    break;
                case 'n':
                    emit("\n");
                    break;
                case 'r':
                    emit("\r");
                    break;
                case 't':
                    emit("\t");
                    break;
                case 'u':
                    hex_left = 4;
                    code = 0;
                    break;
                default:
                    refuse();
                    return i;
            }
            return i + 1;
        }
        if (c == '"') {
            end_string();
            return i + 1;
        }
        if (c == '\\') {
            escape = true;
            return i + 1;
        }
        if (c < 0x20) {
            refuse();
            return i;
        }
        // The first byte of a UTF-8 sequence: how many follow, and the
        // range of the next (no overlong forms, surrogates or code points
        // past U+10FFFF).
        if (c >= 0xC2 && c <= 0xDF) {
            utf8_left = 1;
        } else if (c == 0xE0) {
            utf8_left = 2;
            utf8_low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            utf8_left = 2;
        } else if (c == 0xED) {
            utf8_left = 2;
            utf8_high = 0x9F;
        } else if (c == 0xF0) {
            utf8_left = 3;
            utf8_low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            utf8_left = 3;
        } else if (c == 0xF4) {
            utf8_left = 3;
            utf8_high = 0x8F;
        } else {
            refuse();
            return i;
        }
        emit(piece.substr(i, 1));
        return i + 1;
    }

    void unicode_escape() {
        if (high != 0) {
            if (code < 0xDC00 || code > 0xDFFF) return refuse();
            code_point(0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
            high = 0;
            return;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            high = code;
            low_step = 1;
            return;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) return refuse();
        code_point(code);
    }
};

UploadReader::UploadReader(OpenTarget open, long long max_bytes, std::string too_large)
    : open_(std::move(open)),
      max_bytes_(max_bytes),
      too_large_(std::move(too_large)),
      scanner_(std::make_unique<Scanner>(*this)) {}

UploadReader::~UploadReader() = default;

bool UploadReader::feed(std::string_view piece) {
    scanner_->feed(piece);
    return scanner_->blank || scanner_->size <= max_bytes_;
}

// --- what the scanner finds ---

void UploadReader::on_other_value(Role role, Json placeholder) {
    if (scanner_->stack.empty() && role == Role::Other) {
        // A body that is not an object: the strict reader names its type.
        if (!placeholder.is_object()) fields_ = std::move(placeholder);
        return;
    }
    const char* name = role == Role::Path ? "path" : role == Role::Content ? "content" : "encoding";
    if (role == Role::Content) {
        // Not text: whatever came before it is gone, as a later key replaces
        // an earlier one.
        decoder_.reset();
        speculative_ = true;
        early_.clear();
        if (target_) {
            if (auto done = target_->clear(); !done) fail_write(done.error());
        }
    }
    if (fields_.is_object()) fields_[name] = std::move(placeholder);
}

void UploadReader::on_string_start(Role role) {
    if (role == Role::Other) return;
    text_.clear();
    if (role == Role::Content) {
        on_other_value(Role::Content, Json(""));
        lost_ = false;
    }
}

void UploadReader::on_string_bytes(Role role, std::string_view bytes) {
    if (role == Role::Content) return content_bytes(bytes);
    if (role == Role::Other) return;
    if (text_.size() < kMaxField) text_.append(bytes.substr(0, kMaxField - text_.size()));
}

void UploadReader::on_string_end(Role role) {
    if (role == Role::Path) {
        fields_["path"] = text_;
        // The first path gets the file; a later one (a repeated key, the
        // last of which counts) is dealt with at the end.
        if (!opened_) {
            opened_ = true;
            opened_path_ = text_;
            if (auto opened = open_(text_)) {
                target_ = std::move(opened).value();
                move_early_content();
            }
        }
    } else if (role == Role::Encoding) {
        fields_["encoding"] = text_;
    }
}

void UploadReader::move_early_content() {
    if (early_.empty()) return;
    if (auto done = target_->append(early_); !done) fail_write(done.error());
    early_.clear();
    early_.shrink_to_fit();
}

void UploadReader::fail_write(const Error& error) {
    if (write_failed_) return;
    write_failed_ = true;
    write_error_ = error;
}

Outcome<void> UploadReader::retarget(const std::string& path) {
    auto opened = open_(path);
    if (!opened) return opened.error();
    std::unique_ptr<UploadTarget> next = std::move(opened).value();
    if (target_) {
        for (long long at = 0; at < target_->size();) {
            auto chunk = target_->read_at(at, 1 << 16);
            if (!chunk) return chunk.error();
            if (chunk.value().empty()) break;
            at += static_cast<long long>(chunk.value().size());
            if (auto done = next->append(chunk.value()); !done) return done.error();
        }
    }
    target_ = std::move(next);
    move_early_content();
    return {};
}

// --- the content ---

void UploadReader::store(std::string_view bytes) {
    if (bytes.empty() || lost_) return;
    if (target_) {
        if (write_failed_) return;
        if (auto done = target_->append(bytes); !done) fail_write(done.error());
        return;
    }
    if (early_.size() + bytes.size() > kMaxEarlyContent) {
        lost_ = true;
        early_.clear();
        early_.shrink_to_fit();
        return;
    }
    early_.append(bytes);
}

void UploadReader::content_bytes(std::string_view text) {
    if (!speculative_) return store(text);
    decoded_.clear();
    const std::size_t taken = decoder_.feed(text, decoded_);
    store(decoded_);
    if (taken == text.size()) return;
    rewrite_as_text();
    store(text.substr(taken));
}

void UploadReader::rewrite_as_text() {
    speculative_ = false;
    const std::string held(decoder_.held());
    if (lost_) return;
    if (!target_) {
        early_ = encode_base64(early_);
        store(held);
        return;
    }
    if (write_failed_) return;
    // Whole groups of three bytes became four characters: rewritten from
    // the end, every group lands at or after where it was read from.
    const long long bytes = target_->size();
    constexpr long long kChunk = 3 * 16384;
    for (long long end = bytes; end > 0;) {
        const long long begin = end > kChunk ? end - kChunk : 0;
        auto chunk = target_->read_at(begin, static_cast<std::size_t>(end - begin));
        Outcome<void> done;
        if (!chunk)
            done = chunk.error();
        else
            done = target_->write_at(begin / 3 * 4, encode_base64(chunk.value()));
        if (!done) return fail_write(done.error());
        end = begin;
    }
    store(held);
}

Reply UploadReader::finish() {
    const Scanner& s = *scanner_;
    if (s.blank) return refused(protocol::files::WriteRequest::from_json(Json::object()).error());
    if (s.size > max_bytes_) return Error{413, too_large_}.reply();
    if (s.nesting.too_deep())
        return bad_request("The request is nested more than " + std::to_string(MAX_JSON_DEPTH) +
                           " levels deep")
            .reply();
    if (!scanner_->complete()) return bad_request("The request body is not valid JSON").reply();
    auto asked = protocol::files::WriteRequest::from_json(fields_);
    if (!asked) return refused(asked.error());
    const bool base64 = asked.value().base64;
    if (base64) {
        decoded_.clear();
        if (!speculative_ || !decoder_.finish(decoded_))
            return Reply::error(400, "The content is not valid Base64");
    }
    // The file of the path that counts: the last one named.
    if (!target_ || asked.value().path != opened_path_) {
        if (auto done = retarget(asked.value().path); !done) return done.error().reply();
    }
    if (lost_) {
        return Reply::error(400,
                            "The upload's \"path\" must come before a \"content\" of more "
                            "than 1 MiB");
    }
    if (base64)
        store(decoded_);
    else if (speculative_)
        rewrite_as_text();
    if (write_failed_) return write_error_.reply();
    if (auto done = target_->commit(); !done) return done.error().reply();
    protocol::files::WriteReply reply;
    reply.size = target_->size();
    return Reply::json(reply.to_json());
}

}  // namespace bc::agent::handlers
