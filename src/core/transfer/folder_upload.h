#pragma once
// The upload of a local folder tree into a client's file system.
//
// plan_folder_upload() walks the tree once: each folder comes before the
// folders inside it, the entries of a folder in the order the local file
// system lists them; links to folders are not followed and folders that
// cannot be read are left out. run_folder_upload() then creates each folder
// on the client and writes its files, one request after another.
//
// Destinations: the chosen folder goes to its own name joined to the
// remote folder on show (the base destination); a subfolder to the base
// destination, "/" and its path relative to the chosen folder, with every
// backslash in that text made "/"; a file to its folder's destination, "/"
// and its name.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace bc {
class ClientConnection;
}

namespace bc::transfer {

struct UploadFolder {
    QString local_dir;    // absolute local path
    QString destination;  // remote folder
    QStringList files;    // absolute local paths, in listing order
};

struct FolderUploadPlan {
    QString folder_name;       // the chosen folder's own name
    QString base_destination;  // where the chosen folder itself goes
    std::vector<UploadFolder> folders;

    int file_count() const;
};

FolderUploadPlan plan_folder_upload(const QString& local_folder, const QString& remote_folder);

struct FolderUploadCounts {
    int uploaded = 0;
    int failed = 0;
};

// Called after each file with the files done so far (uploaded or failed).
using FolderUploadProgress = std::function<void(int done, int total)>;

// Sends the plan to the client. A refused file prints
// "Failed to upload {local path}: {error}", one that cannot be read
// "Error uploading {local path}: {error}"; a refused folder creation is not
// looked at. write_timeout bounds each file's request.
FolderUploadCounts run_folder_upload(const FolderUploadPlan& plan, const ClientConnection& client,
                                     const FolderUploadProgress& progress = {},
                                     double write_timeout = 30.0);

}  // namespace bc::transfer
