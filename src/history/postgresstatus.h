#ifndef POSTGRESSTATUS_H
#define POSTGRESSTATUS_H

#include <QString>

// What a PostgreSQL history tells the status bar, in Spanish, and when its
// news is old enough to go. Plain text: nothing here talks to the server.
class PostgresStatus
{
public:
    // Waiting for the server: what is held, what was dropped, when the next try is.
    static QString waiting(int held, qint64 droppedUnreported, int retryMs);
    // Back, with the samples held written.
    static QString recovered(int written, qint64 droppedUnreported);
    static QString recovered();
    static QString roomChangesRefused(const QString &reason);
    static QString samplesRefused(const QString &reason);
    // Another writer has the database's place; this one tries again.
    static QString writerElsewhere(const QString &reason, int retryMs);
    // Said on standard error when a stop leaves samples unwritten.
    static QString lostAtStop(const QString &reason, int held);

    // The last text shown.
    QString text() const { return shown; }
    // Takes a new text; false when it is the one shown.
    bool show(const QString &text);
    // A batch was written without news: true when the news shown has stood
    // for long enough and is cleared now.
    bool batchWritten();

private:
    // Batches written since the last news; at so many, the news is cleared.
    static constexpr int quietBatchesToClear = 6;

    QString shown;
    int quietBatches = 0;
};

#endif // POSTGRESSTATUS_H
