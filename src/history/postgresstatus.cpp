/*
 * Builds the Spanish texts about the state of a PostgreSQL history and decides when the one on
 * show has stood long enough. The static methods only format what they are given, while show() and
 * batchWritten() work on the text kept in the object. Fresh or repeated news restarts the count of
 * quiet batches, and enough batches written after it clear the text.
 */
#include "postgresstatus.h"

#include "counttext.h"

#include <QCoreApplication>

namespace {

QString say(const char *text, int n = -1)
{
    return QCoreApplication::translate("HistoryStore", text, nullptr, n);
}

QString count(const char *singular, const char *plural, qint64 n)
{
    return countText("HistoryStore", singular, plural, n);
}

int seconds(int ms)
{
    // Rounded up, so that a wait of 1500 ms reads as 2 s and one of 200 ms as 1 s, not 0.
    return (ms + 999) / 1000;
}

} // namespace

QString PostgresStatus::waiting(int held, qint64 droppedUnreported, int retryMs)
{
    // Short, as the status bar has the broker's news beside it.
    QString text = count("Historial: sin conexión; %n muestra en espera",
        "Historial: sin conexión; %n muestras en espera", held);
    if (droppedUnreported > 0) {
        text += count(", %n más antigua descartada por falta de espacio",
            ", %n más antiguas descartadas por falta de espacio", droppedUnreported);
    }
    return text + say(", reintento en %n s", seconds(retryMs));
}

QString PostgresStatus::recovered(int written, qint64 droppedUnreported)
{
    QString text = count("Historial: conexión recuperada; %n muestra en espera escrita",
        "Historial: conexión recuperada; %n muestras en espera escritas", written);
    if (droppedUnreported > 0) {
        text += count("; %n muestra más antigua se descartó por falta de espacio",
            "; %n muestras más antiguas se descartaron por falta de espacio", droppedUnreported);
    }
    return text;
}

QString PostgresStatus::recovered()
{
    return say("Historial: conexión recuperada");
}

QString PostgresStatus::roomChangesRefused(const QString &reason)
{
    return say("Historial: el servidor rechazó los cambios de salas en espera: %1").arg(reason);
}

QString PostgresStatus::samplesRefused(const QString &reason)
{
    return say("Historial: el servidor rechazó las muestras en espera: %1").arg(reason);
}

QString PostgresStatus::writerElsewhere(const QString &reason, int retryMs)
{
    // The reason goes in after translate() has put the seconds in place of %n, so a %n inside the
    // reason stays as it is.
    return say("Historial: %1; este panel no registra mientras tanto, reintento en %n s",
        seconds(retryMs))
        .arg(reason);
}

QString PostgresStatus::lostAtStop(const QString &reason, int held)
{
    return count("Historial: al cerrar, %1; se pierde %n muestra en espera.",
        "Historial: al cerrar, %1; se pierden %n muestras en espera.", held)
        .arg(reason);
}

bool PostgresStatus::show(const QString &text)
{
    // Restarted for a repeated text too: news that keeps coming is not cleared.
    quietBatches = 0;
    if (text == shown)
        return false;
    shown = text;
    return true;
}

bool PostgresStatus::batchWritten()
{
    // With nothing shown the count does not move. Otherwise five batches return false and the
    // sixth clears the text.
    if (shown.isEmpty() || ++quietBatches < quietBatchesToClear)
        return false;
    // The news of the outage has been read by now; all is well again.
    shown.clear();
    return true;
}
