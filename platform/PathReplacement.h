#pragma once
// Putting a finished file or folder at a name the user chose, and removing names, without ever
// acting through a symbolic link or leaving a half-written thing at the name.
//
// What is written is built beside its name first (a hidden name in the same folder), flushed to
// the disk, and then renamed into place in one step: the name shows the old thing or the new
// one, whole, also when the program is killed or the power fails midway. Whatever had the name
// goes: a link itself (never what it leads to), a file, a pipe, a folder with all it holds.

#include <QString>
#include <functional>

namespace PathReplacement {

// A hidden name beside `path`, in its folder, that nothing has now: ".<name>.<what>-<8 hex>".
QString besideName(const QString& path, const QString& what);

// Removes the name: a symbolic link, a file, a pipe or a device is unlinked (a link is never
// followed), a folder is removed with everything in it (links in it removed as links). Nothing
// at the name is success. On failure `problem` (may be null) says why.
bool removeName(const QString& path, QString* problem = nullptr);

// Puts `built`, a finished file or folder in the same folder as `target`, at `target` in one
// rename, replacing whatever has that name, and then removes what was replaced. The folder is
// flushed to the disk. On failure `target` is as it was, `built` is still there, and `problem`
// (may be null) says why.
bool putInPlace(const QString& built, const QString& target, QString* problem = nullptr);

// Writes the file `target` all or nothing: `write` fills the new file at the path it is given
// (beside the target; answering false when it failed), which is then flushed to the disk and
// put in place. On failure nothing of it is left and `problem` (may be null) says why.
bool writeFile(const QString& target, const std::function<bool(const QString& path)>& write,
               QString* problem = nullptr);

// Flushes the folder's list of names to the disk, so that names renamed or made in it survive
// a power cut. On failure `problem` (may be null) says why.
bool syncFolder(const QString& folder, QString* problem = nullptr);

}  // namespace PathReplacement
