#ifndef TOPICID_H
#define TOPICID_H

#include <QString>

// The part of a room's topics that names the room, made from its name:
// accents folded to ASCII, lower case, every run of characters other than
// a-z, 0-9, '_' and '-' replaced by one '_', leading and trailing '_' dropped.
// "Aula 1A" gives "aula_1a". Rooms with the same id share a sensor; a room
// whose id is empty has none.
QString topicIdForName(const QString &name);

#endif // TOPICID_H
