#pragma once
// The link between our agent (a root service) and brindlecove-session (the
// helper in the student's desktop), over the agent's Unix socket: one JSON
// object per line, ended by "\n".
//
//   agent -> session   an op       {"op": "thumbnail", "width": 230, "height": 150, "id": 7}
//   session -> agent   its answer  {"success": true, "image": "<base64>", ..., "id": 7}
//                                  {"success": false, "error": "...", "id": 7}
//   session -> agent   an event    {"event": "test_result", ...}   (no "id")
//
// Every op is a type below with its name, the time the agent waits for its
// answer, its fields (to_json() for the agent; the strict from_json() the
// session reads it with) and its Answer type (to_json() for the session;
// the strict from_json() the agent reads it with). An op's to_json() and an
// answer's to_json() hold their fields in the order they travel; op_line()
// and answer_line() add the "id" last. A reader refuses a field of the
// wrong type, naming it; a field that may be missing says its default.
//
// Both sides read every line with parse_json and its depth bound. The
// session runs as the student, so the agent takes its lines as hostile;
// the agent's ops are small and the session reads no more than kMaxOpLine
// of one, which the agent checks before it sends.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json_field.h"
#include "protocol/quiz.h"
#include "protocol/quiz_records.h"
#include "protocol/result.h"
#include "protocol/screen.h"

namespace bc::protocol::session {

// The longest line the agent reads from a session: an answer carries a
// Base64 screen capture of the whole desktop.
inline constexpr std::size_t kMaxSessionLine = 48u << 20;
// The largest broadcast frame the agent relays to the session (a JPEG of
// at most 1280 x 720 from the console is far smaller).
inline constexpr std::size_t kMaxFrameBytes = 8u << 20;
// The longest op line the session reads, and the agent sends: room for a
// relayed frame in Base64 (BroadcastFrameOp) and its few fields.
inline constexpr std::size_t kMaxOpLine = (kMaxFrameBytes + 2) / 3 * 4 + (64u << 10);

inline constexpr int kVersion = 1;

using Timeout = std::chrono::milliseconds;

// --- Answers (built by the session, read by the agent) ---

// {"success": true, "image", "format", "width", "height"}: a screen
// picture, Base64 of its encoded bytes.
struct ImageAnswer {
    std::string image;            // "" when missing: the agent refuses an answer without one
    std::string format = "jpeg";  // "jpeg" or "png"
    int width = 0;                // pixels; 0 when missing
    int height = 0;

    static constexpr int kMaxSide = 1 << 16;
    Json to_json() const;
    static Result<ImageAnswer> from_json(const Json& answer);
};

// {"success": true[, "message"]}: a done action in the session's words
// ("Opened"), which the agent passes on to the console as its reply.
struct MessageAnswer {
    std::optional<std::string> message;

    static constexpr std::size_t kMaxMessage = 1024;  // bytes
    Json to_json() const;
    static Result<MessageAnswer> from_json(const Json& answer);
};

// {"success": true[, "port"]}: the port the VNC server listens on, as it
// said; missing when it did not say.
struct VncStartAnswer {
    std::optional<int> port;

    Json to_json() const;
    static Result<VncStartAnswer> from_json(const Json& answer);
};

// --- Ops (built by the agent, read by the session) ---

// A picture of the screen scaled to fit width x height, JPEG.
struct ThumbnailOp {
    static constexpr const char* kName = "thumbnail";
    static constexpr Timeout kTimeout{6000};
    using Answer = ImageAnswer;

    int width = screen::kThumbnailWidth;
    int height = screen::kThumbnailHeight;

    // {"op", "width", "height"}. The sides lie within the bounds of the
    // console's thumbnail request (screen::ThumbnailRequest).
    Json to_json() const;
    static Result<ThumbnailOp> from_json(const Json& op);
};

// The whole screen, JPEG.
struct CaptureOp {
    static constexpr const char* kName = "capture";
    static constexpr Timeout kTimeout{4500};
    using Answer = ImageAnswer;

    Json to_json() const;  // {"op"}
    static Result<CaptureOp> from_json(const Json& op);
};

// Opens an http or https address (the agent's check) with `opener`, the
// address one argument more; no shell.
struct OpenUrlOp {
    static constexpr const char* kName = "open_url";
    static constexpr Timeout kTimeout{4500};
    using Answer = MessageAnswer;

    std::string url;
    std::vector<std::string> opener;  // argv; empty: "xdg-open"

    Json to_json() const;  // {"op", "url", "opener"}
    // "url" required; "opener" an array of texts, empty when missing.
    static Result<OpenUrlOp> from_json(const Json& op);
};

// Starts the VNC server `program` on `port` with `password`, which
// reaches it through an owner-only file, never a command line.
struct VncStartOp {
    static constexpr const char* kName = "vnc_start";
    static constexpr Timeout kTimeout{12000};
    // How long the session waits for the server to say its port: within
    // kTimeout, so that its own refusal reaches the agent.
    static constexpr Timeout kServerStartLimit{10000};
    using Answer = VncStartAnswer;

    std::string password;
    std::vector<std::string> program;  // argv; empty: "x11vnc"
    int port = 5900;
    // The IPv4 address the agent listens on, the only one the server may
    // listen on; empty: the server's own choice.
    std::string listen;

    Json to_json() const;  // {"op", "password", "program", "port"[, "listen"]}
    // "password" required; "program" an array of texts; "port" 1 to 65535;
    // "listen" a text, empty when missing.
    static Result<VncStartOp> from_json(const Json& op);
};

struct VncStopOp {
    static constexpr const char* kName = "vnc_stop";
    static constexpr Timeout kTimeout{5000};
    using Answer = MessageAnswer;

    Json to_json() const;  // {"op"}
    static Result<VncStopOp> from_json(const Json& op);
};

// Shows the console's screen broadcast from `url` (http) full screen. An
// agent with a key fetches the frames itself over TLS (the session holds
// no key) and says so with `relayed`: the viewer then shows the frames of
// BroadcastFrameOp and fetches nothing.
struct ReceiveStartOp {
    static constexpr const char* kName = "receive_start";
    static constexpr Timeout kTimeout{4500};
    using Answer = MessageAnswer;

    std::string url;
    bool relayed = false;

    Json to_json() const;  // {"op", "url"[, "relayed": true]}
    // "url" required; "relayed" true or false, false when missing.
    static Result<ReceiveStartOp> from_json(const Json& op);
};

// One frame of a relayed broadcast for the viewer, or, without one, why
// there is none: `error` empty while the console has no picture yet, else
// why the agent cannot fetch it. Refused while no relayed broadcast is
// shown (the student closed it), which tells the agent to stop fetching.
struct BroadcastFrameOp {
    static constexpr const char* kName = "broadcast_frame";
    static constexpr Timeout kTimeout{4500};
    using Answer = MessageAnswer;

    std::string image;  // Base64 of the JPEG; "" when there is none
    std::string error;

    static constexpr std::size_t kMaxError = 1024;  // bytes
    Json to_json() const;                           // {"op", "image"[, "error"]}
    // "image" a text of at most the Base64 of kMaxFrameBytes, "" when
    // missing; "error" a text of at most kMaxError bytes.
    static Result<BroadcastFrameOp> from_json(const Json& op);
};

struct ReceiveStopOp {
    static constexpr const char* kName = "receive_stop";
    static constexpr Timeout kTimeout{4500};
    using Answer = MessageAnswer;

    Json to_json() const;  // {"op"}
    static Result<ReceiveStopOp> from_json(const Json& op);
};

// A question as the student sees it: no correct option.
struct StudentQuestion {
    long long id = 0;
    std::string text;
    std::vector<std::string> options;

    bool operator==(const StudentQuestion&) const = default;
};

// The test as the quiz window gets it: the record without the key, so the
// student's own session never holds it.
struct StudentTest {
    std::string id;
    std::string name;
    long long duration_seconds = 0;  // 0 or less: no time limit
    std::vector<StudentQuestion> questions;

    bool operator==(const StudentTest&) const = default;
    static StudentTest of(const quiz::TestRecord& record);
    // {"id", "name", "duration_seconds", "questions": [{"id", "text", "options"}]}
    Json to_json() const;
    // Within the bounds of quiz::TestRecord::from_json_strict: "id" and each
    // question's "text" required texts, "name" a text, whole numbers within
    // +-10^9, 1 to kMaxQuestions questions of at most kMaxOptions options.
    static Result<StudentTest> from_json(const Json& test);
};

struct TestStartOp {
    static constexpr const char* kName = "test_start";
    static constexpr Timeout kTimeout{4500};
    using Answer = MessageAnswer;

    StudentTest test;

    Json to_json() const;                                  // {"op", "test"}
    static Result<TestStartOp> from_json(const Json& op);  // "test" required
};

// One row of the leaderboard window, as the agent made it of a result.
struct LeaderboardEntry {
    std::string name = "Unknown";
    std::string usn = "N/A";
    double score = 0.0;
    double total = 0.0;
    double time_taken = 0.0;  // s

    // {"name", "usn", "score", "total", "time_taken"}
    Json to_json() const;
    static Result<LeaderboardEntry> from_json(const Json& entry);  // defaults for what is missing
};

struct LeaderboardOp {
    static constexpr const char* kName = "leaderboard";
    static constexpr Timeout kTimeout{4500};
    using Answer = MessageAnswer;

    std::string test_name;
    std::vector<LeaderboardEntry> entries;  // ranked, best first

    // As many as the agent takes from the console.
    static constexpr std::size_t kMaxEntries = quiz::LeaderboardRequest::kMaxEntries;
    Json to_json() const;  // {"op", "test_name", "entries"}
    // "test_name" a text ("" when missing); "entries" an array of at most
    // kMaxEntries objects, empty when missing.
    static Result<LeaderboardOp> from_json(const Json& op);
};

// Asks whether the session still reads its link: any answer with the op's
// "id" (an older session's "Unknown op" too) shows it does. The agent asks
// when another link claims the same session, and keeps the one it has
// while it answers within kTimeout.
struct PingOp {
    static constexpr const char* kName = "ping";
    // Longer than the session's event loop may be held by one op (a
    // screen grab, stopping a VNC server: up to 3 s).
    static constexpr Timeout kTimeout{5000};
    using Answer = MessageAnswer;

    Json to_json() const;  // {"op"}
    static Result<PingOp> from_json(const Json& op);
};

// Every op name, in the order of the table above: the session helper
// answers each of them (a test holds its table against this list).
std::span<const char* const> all_ops();

// --- Events (sent by the session, read by the agent) ---

// On connecting: {"event": "hello", "version"}.
struct HelloEvent {
    static constexpr const char* kName = "hello";
    int version = kVersion;

    Json to_json() const;
    static Result<HelloEvent> from_json(const Json& event);  // "version" a whole number
};

// The student handed in: {"event": "test_result", "test_id",
// "student_name", "student_usn", "answers": [option index or null]}.
// The agent scores the answers itself.
struct TestResultEvent {
    static constexpr const char* kName = "test_result";

    std::string test_id;
    std::string student_name;
    std::string student_usn;
    // One per question; none where nothing was chosen. An answer that is
    // not a whole number counts as none.
    std::vector<std::optional<long long>> answers;

    Json to_json() const;
    // "test_id" and the names texts ("" when missing); "answers" an array
    // of at most quiz::TestRecord::kMaxQuestions entries.
    static Result<TestResultEvent> from_json(const Json& event);
};

// --- Lines ---

// The line an op travels in: `op` with "id" added last, then "\n".
std::string op_line(Json op, long long id);
// The line of an answer to op `id`.
std::string answer_line(Json answer, long long id);
// The line of an event.
std::string event_line(const Json& event);

// A line from the session as the agent reads it: an answer to op `id`, or
// an event named `event`; `body` is the whole object.
struct SessionMessage {
    enum class Kind { Answer, Event };
    Kind kind = Kind::Answer;
    long long id = 0;   // Answer: 1 or more
    std::string event;  // Event
    Json body;
};
// Refuses what is not one JSON object within kMaxSessionLine and the depth
// bound, an event whose name is not a text, and an answer without a whole
// number "id" of 1 or more.
Result<SessionMessage> read_session_line(std::string_view line);

// A line from the agent as the session reads it: op `op` (its name, "" when
// it has none) to be answered with `id` (0 when it has none).
struct OpMessage {
    std::string op;
    long long id = 0;
    Json body;
};
// Refuses what is not one JSON object within kMaxOpLine and the depth
// bound: nothing to answer.
Result<OpMessage> read_op_line(std::string_view line);

// Cuts a byte stream into lines of at most `max_bytes` (without the "\n").
// A longer line is dropped whole, up to its end, and counted; the lines
// around it come through.
class LineReader {
  public:
    explicit LineReader(std::size_t max_bytes) : max_(max_bytes) {}

    void append(std::string_view bytes);
    // The next whole line, valid until the next call of next() or
    // append(); none until more bytes come.
    std::optional<std::string_view> next();
    // Lines dropped for their length so far.
    std::size_t dropped() const { return dropped_; }
    void clear();

  private:
    std::size_t max_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the unread bytes begin
    std::size_t scanned_ = 0;  // no "\n" between start_ and here
    bool skipping_ = false;    // inside a line too long to keep
    std::size_t dropped_ = 0;
};

}  // namespace bc::protocol::session
