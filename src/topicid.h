#ifndef TOPICID_H
#define TOPICID_H

#include <QString>

// The part of a room's topics that names the room, made from its name:
// accents folded to ASCII, lower case, every run of characters other than
// a-z, 0-9, '_' and '-' replaced by one '_', leading and trailing '_' dropped.
// "Aula 1A" gives "aula_1a". Rooms with the same id share a sensor; a room
// whose id is empty has none.
QString topicIdForName(const QString &name);

// MQTT's longest topic is 65,535 bytes. A room's longest is its prefix (at
// most 1024 bytes), its id and "/sensor/temperature/state"; an id longer than
// this would make a topic the broker refuses.
constexpr int longestMqttTopic = 65535;
constexpr int longestTopicPrefix = 1024;
constexpr int longestTopicTail = 25; // "/sensor/temperature/state"
constexpr int longestTopicId = longestMqttTopic - longestTopicPrefix - 1 - longestTopicTail;

#endif // TOPICID_H
