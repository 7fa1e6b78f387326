#pragma once
// UploadProgress: how far the folder uploads that are running have got, as
// "Uploading: {done} / {total} files" and a bar. Hidden while none runs.
// Several uploads at once add up. UI thread only; workers post their steps.

#include <QMap>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace bc::ui {

class UploadProgress : public QWidget {
    Q_OBJECT
  public:
    explicit UploadProgress(QWidget* parent = nullptr);

    // A new upload of `total` files; returns its id.
    int begin(int total);
    void advance(int id, int done);
    void finish(int id);

    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }

  private:
    struct Run {
        int done = 0;
        int total = 0;
    };
    void show_runs();

    QMap<int, Run> runs_;
    int next_id_ = 1;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace bc::ui
