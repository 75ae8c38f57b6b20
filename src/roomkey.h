#ifndef ROOMKEY_H
#define ROOMKEY_H

#include <QHashFunctions>
#include <QMetaType>
#include <QtGlobal>

// Which room of a RoomsModel, for as long as the program runs: given when the
// room comes into the model, kept through renames and edits, never given to
// another room of that model, not even once the room is gone. Not an index,
// which shifts when a room before it goes, nor a pointer, which a growing list
// moves. The default key names no room.
class RoomKey
{
public:
    constexpr RoomKey() = default;
    constexpr explicit RoomKey(quint64 value)
        : id(value)
    {
    }

    constexpr bool isValid() const { return id != 0; }
    constexpr quint64 value() const { return id; }

    friend constexpr bool operator==(RoomKey a, RoomKey b) { return a.id == b.id; }
    friend constexpr bool operator!=(RoomKey a, RoomKey b) { return a.id != b.id; }
    friend size_t qHash(RoomKey key, size_t seed = 0) noexcept { return qHash(key.id, seed); }

private:
    quint64 id = 0;
};

Q_DECLARE_METATYPE(RoomKey)

#endif // ROOMKEY_H
