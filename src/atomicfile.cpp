#include "atomicfile.h"

#include "fileproblems.h"

#include <QSaveFile>

#include <cerrno>

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorString)
{
    QSaveFile file(path);
    // errno is cleared before each step, so it holds the system's error of that
    // step, if any; after a short write Qt keeps no reason of its own.
    const auto fail = [&file, &path, errorString] {
        const int systemError = errno;
        if (errorString)
            *errorString = fileProblemText(path, systemError,
                systemError != 0 ? qt_error_string(systemError) : file.errorString());
        return false;
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // An uncommitted QSaveFile discards its temporary file when it goes out of scope.
    errno = 0;
    if (file.write(bytes) != bytes.size())
        return fail();
    // The bytes may still sit in the file's buffer, and commit() does not
    // notice when writing that out fails (a full disk, a file size limit): it
    // would put a truncated file in place of the old one. Flushing first
    // catches it.
    errno = 0;
    if (!file.flush())
        return fail();
    errno = 0;
    if (!file.commit())
        return fail();
    return true;
}
