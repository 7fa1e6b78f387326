#pragma once
// The program's own folder, where the data files delivered with it lie
// (the logo, the "favicon" folder); the PNG logo lies one folder up.

#include <QString>

namespace bc {

// The folder of the running executable, unless a test pointed it elsewhere.
QString program_dir();

// Tests point the program folder at a fixture folder; empty restores it.
void set_program_dir(const QString& dir);

}  // namespace bc
