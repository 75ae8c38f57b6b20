/*
 * Turns a failed file operation or a JSON parse error into a clause a person can read.
 * fileProblemText() looks at the path first, at the errno second, and falls back on the caller's
 * text. jsonProblemText() joins a reason from jsonErrorText() with a line and column worked out
 * from the parser's byte offset.
 */
#include "fileproblems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>

namespace {

// The free functions here have no class to take a translation context from, so it is named once in
// this helper.
QString tr(const char *text)
{
    return QCoreApplication::translate("FileProblems", text);
}

QString jsonErrorText(QJsonParseError::ParseError error)
{
    // Without a default, a compiler that warns about unhandled enumerators can point out one that
    // Qt adds. NoError and unlisted values get the general text at the end.
    switch (error) {
    case QJsonParseError::NoError:
        break;
    case QJsonParseError::UnterminatedObject:
        return tr("falta la «}» que cierra un objeto");
    case QJsonParseError::MissingNameSeparator:
        return tr("falta el «:» tras el nombre de un campo");
    case QJsonParseError::UnterminatedArray:
        return tr("falta la «]» que cierra una lista");
    case QJsonParseError::MissingValueSeparator:
        return tr("falta una «,» entre dos valores");
    case QJsonParseError::IllegalValue:
        return tr("hay un valor no válido");
    case QJsonParseError::TerminationByNumber:
        return tr("el texto se acaba en medio de un número");
    case QJsonParseError::IllegalNumber:
        return tr("hay un número o un carácter no válido");
    case QJsonParseError::IllegalEscapeSequence:
        return tr("hay una secuencia de escape no válida");
    case QJsonParseError::IllegalUTF8String:
        return tr("hay texto que no es UTF-8 válido");
    case QJsonParseError::UnterminatedString:
        return tr("falta la comilla que cierra un texto");
    case QJsonParseError::MissingObject:
        return tr("falta un objeto tras una coma (¿sobra una coma al final?)");
    case QJsonParseError::DeepNesting:
        return tr("los valores están anidados a demasiada profundidad");
    case QJsonParseError::DocumentTooLarge:
        return tr("el documento es demasiado grande");
    case QJsonParseError::GarbageAtEnd:
        return tr("sobra texto tras el final de la lista");
    }
    return tr("no se pudo leer");
}

} // namespace

QString fileProblemText(const QString &path, int systemError, const QString &fallback)
{
    const QFileInfo info(path);
    if (info.isDir())
        return tr("es una carpeta, no un archivo");
    // Checked before the errno, since a missing folder also gives ENOENT, which below would blame
    // the file instead.
    if (!info.absoluteDir().exists()) {
        return tr("la carpeta «%1» no existe").arg(QDir::toNativeSeparators(info.absolutePath()));
    }
    switch (systemError) {
    case EACCES:
    case EPERM:
        return tr("no tiene permiso para usarlo");
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines this code, hence the guard; a used-up quota is told as a full
    // disk.
    case EDQUOT:
#endif
        return tr("no queda espacio libre en el disco");
    case EFBIG:
        return tr("supera el tamaño máximo de archivo permitido");
#ifdef EROFS
    case EROFS:
        return tr("el disco es de solo lectura");
#endif
    case EIO:
        return tr("el disco dio un error de lectura o escritura");
    case ENAMETOOLONG:
        return tr("el nombre es demasiado largo");
    case EMFILE:
    case ENFILE:
        return tr("hay demasiados archivos abiertos");
    case ENOENT:
        return tr("el archivo no existe");
    default:
        break;
    }
    // A systemError of 0 ends here, as does a code without a case above.
    return fallback;
}

QString jsonProblemText(const QByteArray &text, const QJsonParseError &error)
{
    // Qt gives a byte offset; people count lines and the characters of a line.
    const int offset = std::clamp(error.offset, 0, int(text.size()));
    const QByteArray before = text.left(offset);
    const int line = int(before.count('\n')) + 1;
    // Decoding first makes "ñ", two bytes in UTF-8, count as one column. On the first line
    // lastIndexOf() gives -1, so the cut starts at byte 0.
    const int column = int(QString::fromUtf8(before.mid(before.lastIndexOf('\n') + 1)).size()) + 1;
    return tr("no es JSON válido: %1 (cerca de la línea %2, columna %3)")
        .arg(jsonErrorText(error.error))
        .arg(line)
        .arg(column);
}
