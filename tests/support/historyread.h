#ifndef HISTORYREAD_H
#define HISTORYREAD_H

#include "historythread.h"

#include <QObject>
#include <QTest>

#include <functional>
#include <optional>

namespace TestSupport {

// What work finds in the store of a history's thread, read there as the
// charts read it; the event loop runs until the answer comes, at most
// timeoutMs. A history with no store open gives Result().
template <typename Result>
Result readHistory(HistoryThread &history, const std::function<Result(HistoryStore &)> &work,
    int timeoutMs = 20000)
{
    std::optional<Result> answer;
    QObject asker;
    history.read(&asker, [work, &answer](HistoryStore *store) {
        Result result = store ? work(*store) : Result();
        return std::function<void()>([&answer, result] { answer = result; });
    });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, timeoutMs))
        return Result();
    return *answer;
}

} // namespace TestSupport

#endif // HISTORYREAD_H
