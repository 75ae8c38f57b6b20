#ifndef ATOMICFILE_H
#define ATOMICFILE_H

#include <QByteArray>
#include <QString>

// Writes bytes as the whole of the file at path, through a temporary file
// beside it that replaces the file only once every byte was written: a full
// disk, a file size limit or an I/O error returns false and leaves what was
// at path as it was. errorString, when given, then receives the reason, in
// Spanish.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *errorString);

#endif // ATOMICFILE_H
