#include "transfer/folder_upload.h"

#include <QDir>
#include <QFileInfo>

#include "api/files.h"
#include "protocol/json_field.h"
#include "transfer/upload.h"
#include "util/console.h"
#include "util/printable.h"
#include "util/remote_paths.h"

namespace bc::transfer {
namespace {

bool can_list(const QFileInfo& dir) {
#ifdef Q_OS_WIN
    return dir.isReadable();
#else
    return dir.isReadable() && dir.isExecutable();
#endif
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

int FolderUploadPlan::file_count() const {
    int count = 0;
    for (const UploadFolder& folder : folders) count += static_cast<int>(folder.files.size());
    return count;
}

FolderUploadPlan plan_folder_upload(const QString& local_folder, const QString& remote_folder) {
    FolderUploadPlan plan;
    const QString root = QFileInfo(local_folder).absoluteFilePath();
    const QDir root_dir(root);
    plan.folder_name = QFileInfo(QDir::cleanPath(local_folder)).fileName();
    plan.base_destination = join_remote(remote_folder, plan.folder_name);

    // Depth first, each folder before the folders inside it, siblings in
    // listing order: the stack holds them in reverse.
    std::vector<QString> pending{root};
    while (!pending.empty()) {
        const QString dir = pending.back();
        pending.pop_back();
        if (!can_list(QFileInfo(dir))) continue;

        UploadFolder folder;
        folder.local_dir = dir;
        if (dir == root) {
            folder.destination = plan.base_destination;
        } else {
            QString destination = plan.base_destination;
            destination += QLatin1Char('/');
            destination += QDir::toNativeSeparators(root_dir.relativeFilePath(dir));
            folder.destination = destination.replace(QLatin1Char('\\'), QLatin1Char('/'));
        }
        std::vector<QString> subfolders;
        const QFileInfoList entries = QDir(dir).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir()) {
                if (!entry.isSymLink()) subfolders.push_back(entry.absoluteFilePath());
            } else {
                folder.files << entry.absoluteFilePath();
            }
        }
        plan.folders.push_back(std::move(folder));
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    return plan;
}

FolderUploadCounts run_folder_upload(const FolderUploadPlan& plan, const ClientConnection& client,
                                     const FolderUploadProgress& progress, double write_timeout) {
    FolderUploadCounts counts;
    const int total = plan.file_count();
    for (const UploadFolder& folder : plan.folders) {
        static_cast<void>(api::files::make_folder(client, folder.destination));  // not looked at
        for (const QString& local : folder.files) {
            const QString name = QFileInfo(local).fileName();
            QString error;
            Base64File content(local);  // read and encoded while it is sent
            if (!content.open(&error)) {
                ++counts.failed;
                console_line(
                    printable(QStringLiteral("Error uploading %1: %2").arg(native(local), error)));
            } else {
                const Result<void> sent = api::files::write_base64(
                    client, folder.destination + QLatin1Char('/') + name, content, write_timeout);
                if (sent) {
                    ++counts.uploaded;
                } else if (!content.error().isEmpty()) {
                    ++counts.failed;
                    console_line(printable(QStringLiteral("Error uploading %1: %2")
                                               .arg(native(local), content.error())));
                } else {
                    ++counts.failed;
                    // The agent's error text and the local names may hold anything.
                    console_line(printable(QStringLiteral("Failed to upload %1: %2")
                                               .arg(native(local), sent.error())));
                }
            }
            if (progress) progress(counts.uploaded + counts.failed, total);
        }
    }
    return counts;
}

}  // namespace bc::transfer
