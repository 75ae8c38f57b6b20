#ifndef COUNTTEXT_H
#define COUNTTEXT_H

#include <QString>

// A text that counts something: its singular when n is one and its plural
// otherwise, as Spanish has it ("1 muestra", "0 muestras", "2 muestras"),
// translated in the context given, %n replaced by n.
QString countText(const char *context, const char *singular, const char *plural, qint64 n);

#endif // COUNTTEXT_H
