#include "postgressettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString say(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

} // namespace

bool PostgresSettings::isValidSslMode(const QString &mode)
{
    static const QStringList modes{QStringLiteral("prefer"), QStringLiteral("require"),
        QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes.contains(mode);
}

bool PostgresSettings::findPassword(QString &password, QString &error) const
{
    password.clear();
    if (passwordFile.isEmpty()) {
        password = qEnvironmentVariable("CLIMATE_HISTORY_PASSWORD");
        return true;
    }
    const QString &path = passwordFile;
    const QFileInfo info(path);
    if (!info.isFile()) {
        error = say("el archivo de contraseñas «%1» no existe o no es un archivo").arg(path);
        return false;
    }
#ifdef Q_OS_UNIX
    // As libpq does with ~/.pgpass: a password others may read is no secret.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (info.permissions() & others) {
        error = say("otros usuarios pueden leer el archivo de contraseñas «%1»; déjelo solo para "
                   "su dueño (chmod 600)")
                    .arg(path);
        return false;
    }
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = say("no se puede leer el archivo de contraseñas «%1»: %2")
                    .arg(path, file.errorString());
        return false;
    }
    const std::optional<QString> found = passwordFromPassFile(file.read(1 << 20), address);
    if (!found) {
        error = say("el archivo de contraseñas «%1» no tiene ninguna línea para %2")
                    .arg(path, address.toString());
        return false;
    }
    password = *found;
    return true;
}
