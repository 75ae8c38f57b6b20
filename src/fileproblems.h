#ifndef FILEPROBLEMS_H
#define FILEPROBLEMS_H

#include <QByteArray>
#include <QString>

struct QJsonParseError;

// The reasons the program gives for a file it could not use, in Spanish and
// whatever the language of the system, each a clause to follow "«file»: ".

// Why opening, reading or writing path failed. systemError is the errno of the
// failed call when known, else 0; fallback is the reason Qt gave, used when
// nothing more precise is known.
QString fileProblemText(const QString &path, int systemError, const QString &fallback);

// Why text is not JSON, and about where: line and column, counted from 1.
QString jsonProblemText(const QByteArray &text, const QJsonParseError &error);

#endif // FILEPROBLEMS_H
