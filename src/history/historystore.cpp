#include "historystore.h"

HistoryStore::~HistoryStore() = default;

qint64 HistoryRetention::of(HistoryResolution resolution) const
{
    switch (resolution) {
    case HistoryResolution::Raw:
        return raw;
    case HistoryResolution::FiveMinutes:
        return fiveMinutes;
    case HistoryResolution::Hourly:
        return hourly;
    }
    return 0;
}
