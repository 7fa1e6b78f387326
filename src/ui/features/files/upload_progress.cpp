#include "features/files/upload_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "theme.h"

namespace bc::ui {

UploadProgress::UploadProgress(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    style_label(label_, 12, false, QStringLiteral("text_secondary"));
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(300);
    row->addWidget(label_);
    row->addWidget(bar_);
    row->addStretch(1);
    hide();
}

int UploadProgress::begin(int total) {
    const int id = next_id_++;
    runs_.insert(id, Run{0, total});
    show_runs();
    return id;
}

void UploadProgress::advance(int id, int done) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    it->done = done;
    show_runs();
}

void UploadProgress::finish(int id) {
    runs_.remove(id);
    show_runs();
}

void UploadProgress::show_runs() {
    if (runs_.isEmpty()) {
        hide();
        return;
    }
    int done = 0;
    int total = 0;
    for (const Run& run : runs_) {
        done += run.done;
        total += run.total;
    }
    label_->setText(QStringLiteral("Uploading: %1 / %2 files").arg(done).arg(total));
    bar_->setRange(0, total);
    bar_->setValue(done);
    show();
}

}  // namespace bc::ui
