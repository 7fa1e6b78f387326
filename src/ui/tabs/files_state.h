#pragma once
// What the Files tab shares with its listing workers: the remote folder on
// show, read by a worker when it runs and written on the UI thread.

#include <QString>
#include <mutex>

#include "main_window.h"

namespace bc::ui {

struct BrindlecoveAdmin::FilesState {
    QString current_path() const {
        std::lock_guard lock(mutex_);
        return current_path_;
    }
    void set_current_path(const QString& path) {
        std::lock_guard lock(mutex_);
        current_path_ = path;
    }

private:
    mutable std::mutex mutex_;
    QString current_path_ = QStringLiteral("/");
};

}  // namespace bc::ui
