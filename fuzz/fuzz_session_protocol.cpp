// Both ends of the session link on any bytes: the input is a stream of
// lines as one side reads it from the other. The agent's side reads each
// line as a session's answer or event and runs every answer and event
// reader on it; the session's side reads each line as an op and runs every
// op reader on it. The first byte gives the size of the pieces the stream
// arrives in and the cap of a second line cutter held against a plain
// split of the stream.
//
// Readers never throw (an escaping exception ends the run) and what they
// take holds: written back with to_json() it is taken again the same, an
// op sent in its line is read back the same, and the line cutter hands out
// exactly the lines within its cap, never a "\n".

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "protocol/session.h"

namespace {

using bc::Json;
namespace wire = bc::protocol::session;

void check(bool ok) {
    if (!ok) std::abort();
}

// What a reader takes, written and taken again, is the same.
template <typename T>
void round_trip(const Json& body) {
    const bc::Result<T> read = T::from_json(body);
    if (!read) {
        check(!read.error().isEmpty());
        return;
    }
    const Json written = read.value().to_json();
    const bc::Result<T> again = T::from_json(written);
    check(again.ok() && again.value().to_json() == written);
}

// An op the session takes travels in its line and is read back the same.
template <typename Op>
void op_round_trip(const Json& body, long long id) {
    const bc::Result<Op> read = Op::from_json(body);
    if (!read) {
        check(!read.error().isEmpty());
        return;
    }
    const Json written = read.value().to_json();
    const std::string line = wire::op_line(written, id);
    check(!line.empty() && line.back() == '\n');
    check(line.find('\n') == line.size() - 1);
    if (line.size() > wire::kMaxOpLine + 1) return;  // the agent would not send it
    const auto message = wire::read_op_line(std::string_view(line).substr(0, line.size() - 1));
    check(message.ok());
    check(message.value().op == Op::kName && message.value().id == id);
    const bc::Result<Op> again = Op::from_json(message.value().body);
    check(again.ok() && again.value().to_json() == written);
}

void agent_reads(std::string_view line) {
    const auto message = wire::read_session_line(line);
    if (!message) {
        check(!message.error().isEmpty());
        return;
    }
    const Json& body = message.value().body;
    check(body.is_object());
    if (message.value().kind == wire::SessionMessage::Kind::Event) {
        round_trip<wire::HelloEvent>(body);
        round_trip<wire::TestResultEvent>(body);
        return;
    }
    check(message.value().id >= 1);
    round_trip<wire::ImageAnswer>(body);
    round_trip<wire::MessageAnswer>(body);
    round_trip<wire::VncStartAnswer>(body);
}

void session_reads(std::string_view line) {
    const auto message = wire::read_op_line(line);
    if (!message) {
        check(!message.error().isEmpty());
        return;
    }
    const Json& body = message.value().body;
    const long long id = message.value().id;
    op_round_trip<wire::ThumbnailOp>(body, id);
    op_round_trip<wire::CaptureOp>(body, id);
    op_round_trip<wire::OpenUrlOp>(body, id);
    op_round_trip<wire::VncStartOp>(body, id);
    op_round_trip<wire::VncStopOp>(body, id);
    op_round_trip<wire::ReceiveStartOp>(body, id);
    op_round_trip<wire::BroadcastFrameOp>(body, id);
    op_round_trip<wire::ReceiveStopOp>(body, id);
    op_round_trip<wire::TestStartOp>(body, id);
    op_round_trip<wire::LeaderboardOp>(body, id);
    op_round_trip<wire::PingOp>(body, id);
}

// Feeds `stream` to `reader` in pieces of `piece` bytes; every line it
// hands out, in order.
std::vector<std::string> cut(wire::LineReader& reader, std::string_view stream, std::size_t piece) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.append(stream.substr(at, piece));
        while (const auto line = reader.next()) lines.emplace_back(*line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 61;
    const std::size_t cap = data[0] % 97;
    const std::string_view stream = bc::fuzz::view(data + 1, size - 1);

    // The two sides, each with its own cap, reading the same stream.
    wire::LineReader agent(wire::kMaxSessionLine);
    for (const std::string& line : cut(agent, stream, piece)) agent_reads(line);
    wire::LineReader session(wire::kMaxOpLine);
    for (const std::string& line : cut(session, stream, piece)) session_reads(line);

    // A small cap against a plain split: the whole lines within it, in
    // order, and one count for each longer line, ended or not.
    wire::LineReader small(cap);
    const std::vector<std::string> got = cut(small, stream, piece);
    std::vector<std::string> expected;
    std::size_t too_long = 0;
    std::size_t start = 0;
    for (std::size_t eol; (eol = stream.find('\n', start)) != std::string_view::npos;
         start = eol + 1) {
        if (eol - start <= cap)
            expected.emplace_back(stream.substr(start, eol - start));
        else
            ++too_long;
    }
    if (stream.size() - start > cap) ++too_long;
    check(got == expected);
    check(small.dropped() == too_long);
    return 0;
}
