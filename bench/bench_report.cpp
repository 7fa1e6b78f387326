// The results report of a large class: 500 students x 50 questions, laid
// out and written to memory, on one core. Prints the time (median of the
// runs), the pages and the size, for our libharu layout and, in the same
// run, for a straightforward python3-reportlab layout of the same report
// (bench/reference_report.py, timed inside the child so the interpreter's
// start-up is not counted), and their ratio. The goal for ours: under 1 s.
// A second case mixes names and a question outside Windows-1252 in (the
// fallback fonts are embedded), ours only.
//
//   bench_report [runs]

#include <sched.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fileio/json_file.h"
#include "quiz/quiz_records.h"
#include "report/results_report.h"

namespace {

using bc::Json;
using bc::quiz::TestRecord;

constexpr int STUDENTS = 500;
constexpr int QUESTIONS = 50;

struct ClassData {
    Json test;
    std::vector<Json> results;
};

ClassData make_class(bool mixed_scripts) {
    QRandomGenerator rng(20260101);
    ClassData data;
    Json questions = Json::array();
    for (int q = 0; q < QUESTIONS; ++q) {
        std::string text = "Question " + std::to_string(q + 1) +
                           ": which of the following statements about topic " +
                           std::to_string(q * 7 % 13) + " is correct in every case?";
        if (mixed_scripts && q == 0) text = "ಕನ್ನಡ ಭಾಷೆಯ ಪ್ರಶ್ನೆ: ಯಾವುದು ಸರಿ?";
        Json options = Json::array();
        for (int o = 0; o < 4; ++o)
            options.push_back("Option " + std::string(1, char('A' + o)) + " for question " +
                              std::to_string(q + 1));
        questions.push_back({{"id", q + 1},
                             {"text", text},
                             {"options", options},
                             {"correct", int(rng.bounded(4))}});
    }
    data.test = {{"id", "ab12cd34"},
                 {"name", "Large Class Final"},
                 {"duration_seconds", 3600},
                 {"questions", questions},
                 {"created", "2026-01-01 09:00"}};
    const char* mixed_names[] = {"Łukasz Wiśniewski", "Дмитрий Смирнов", "Zoë Ångström",
                                 "Ἀλέξανδρος"};
    for (int s = 0; s < STUDENTS; ++s) {
        std::string name = "Student " + std::to_string(s + 1) + " Lastname";
        if (mixed_scripts && s % 10 == 0) name = mixed_names[(s / 10) % 4];
        Json answers = Json::array();
        int score = 0;
        for (int q = 0; q < QUESTIONS; ++q) {
            const int a = int(rng.bounded(5));  // 4: unanswered
            if (a == 4) {
                answers.push_back(nullptr);
            } else {
                answers.push_back(a);
                score += a == questions[size_t(q)]["correct"].get<int>();
            }
        }
        data.results.push_back({{"student_name", name},
                                {"student_usn", "1BC22CS" + std::to_string(100 + s)},
                                {"score", score},
                                {"total", QUESTIONS},
                                {"time_taken", int(rng.bounded(300, 3600))},
                                {"answers", answers},
                                {"client_host", "127.0.0." + std::to_string(2 + s % 250)},
                                {"client_hostname", "lab-pc-" + std::to_string(s + 1)}});
    }
    return data;
}

struct Figures {
    double seconds = -1;
    int pages = 0;
    long long bytes = 0;
};

Figures ours(const ClassData& data, int runs) {
    const TestRecord test = TestRecord::from_json(data.test);
    std::vector<double> times;
    Figures f;
    for (int i = 0; i <= runs; ++i) {  // the first run warms the font look-ups up
        const auto start = std::chrono::steady_clock::now();
        bc::Result<bc::report::ReportDocument> doc =
            bc::report::build_results_report(test, data.results);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!doc) {
            std::fprintf(stderr, "report failed: %s\n", qPrintable(doc.error()));
            std::exit(1);
        }
        if (i > 0) times.push_back(s);
        f.pages = doc.value().pages;
        f.bytes = doc.value().pdf.size();
    }
    std::sort(times.begin(), times.end());
    f.seconds = times[times.size() / 2];
    return f;
}

Figures reference(const ClassData& data, int runs) {
    QTemporaryDir dir;
    const QString path = dir.filePath("class.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bc::json_file_text(Json{{"test", data.test}, {"results", data.results}}));
    file.close();
    const std::string command = "/usr/bin/python3 " BC_BENCH_DIR "/reference_report.py '" +
                                path.toStdString() + "' " + std::to_string(runs) + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    Figures f;
    if (!pipe) return f;
    if (std::fscanf(pipe.get(), "%lf %d %lld", &f.seconds, &f.pages, &f.bytes) != 3) f.seconds = -1;
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("  %-34s %8.3f s %7d pages %10.2f MB\n", what, f.seconds, f.pages, f.bytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // One core for ours and for the reference child (which inherits it).
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::max(0, sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);

    std::printf("Results report, %d students x %d questions, one core, median of %d runs\n",
                STUDENTS, QUESTIONS, runs);
    const ClassData latin = make_class(false);
    const Figures a = ours(latin, runs);
    print("ours (libharu)", a);
    const Figures r = reference(latin, std::max(1, runs / 2));
    if (r.seconds > 0) {
        print("reference (python3-reportlab)", r);
        std::printf("  ratio reference / ours            %8.1f x\n", r.seconds / a.seconds);
    } else {
        std::printf("  reference: python3-reportlab is not available\n");
    }
    std::printf("  goal for ours: under 1 s          %s\n", a.seconds < 1.0 ? "met" : "NOT met");

    const Figures m = ours(make_class(true), runs);
    print("ours, names in four scripts", m);
    return 0;
}
