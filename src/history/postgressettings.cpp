/*
 * Checks the TLS mode, words the warning about an unencrypted connection and finds the password
 * for a PostgreSQL history. A named password file is decisive: if it is missing, readable by
 * others or without a line for the address, findPassword() fails and does not fall back to the
 * environment.
 */
#include "postgressettings.h"

#include "secrets.h"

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
    // The comparison is exact, so "Require" is refused.
    static const QStringList modes{QStringLiteral("prefer"), QStringLiteral("require"),
        QStringLiteral("verify-ca"), QStringLiteral("verify-full"), QStringLiteral("disable")};
    return modes.contains(mode);
}

QString PostgresSettings::plaintextWarning() const
{
    if (sslMode != QLatin1String("disable") || isLoopbackHost(address.host))
        return {};
    return say("aviso: con --history-sslmode disable la contraseña y los datos del historial "
               "viajan sin cifrar hasta %1, donde cualquiera en la red puede leerlos")
        .arg(address.host);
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
    // Checked before the file is opened, so a file open to other users is refused without being
    // read.
    if (!isPrivateFile(path)) {
        error = say("otros usuarios pueden leer el archivo de contraseñas «%1»; déjelo solo para "
                   "su dueño (chmod 600)")
                    .arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = say("no se puede leer el archivo de contraseñas «%1»: %2")
                    .arg(path, file.errorString());
        return false;
    }
    // Reads at most 1 << 20 = 1048576 bytes, which bounds the memory used; an entry beyond that is
    // not found.
    const std::optional<QString> found = passwordFromPassFile(file.read(1 << 20), address);
    if (!found) {
        error = say("el archivo de contraseñas «%1» no tiene ninguna línea para %2")
                    .arg(path, address.toString());
        return false;
    }
    password = *found;
    return true;
}
