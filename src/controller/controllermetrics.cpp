#include "controllermetrics.h"

#include "liverooms.h"
#include "metricstext.h"
#include "roomsmodel.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

void TickDurations::add(double seconds)
{
    for (int i = 0; i < bounds.size(); ++i) {
        if (seconds <= bounds.at(i))
            ++counts[i];
    }
    sumSeconds += seconds;
    ++count;
}

QByteArray controllerMetricsText(const RoomsModel &model, const LiveRooms *liveRooms, const ControllerCounters &counters)
{
    // One series per topic id, from its first room, as the sensor and the
    // fan are one per id; a room without an id has neither.
    QVector<int> rows;
    QVector<QByteArray> ids;
    QSet<QByteArray> seen;
    for (int row = 0; row < model.size(); ++row) {
        const QByteArray id = model.at(row).topicId().toUtf8();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        rows.append(row);
        ids.append(id);
    }
    MetricsText m;
    // Only what is measured now: an unknown reading has no sample at all.
    const auto readings = [&](const char *name, const char *help, auto value, ReadingState ReadingsStatus::*state) {
        m.family(name, "gauge", help);
        for (int i = 0; i < rows.size(); ++i) {
            if (isKnown(model.readingsStatus(rows.at(i)).*state))
                m.sample(name, {{"room", ids.at(i)}}, double(value(model.at(rows.at(i)))));
        }
    };
    readings("climate_co2_ppm", "CO2 medido en la sala, en ppm.", [](const room &r) { return r.getCO2(); },
        &ReadingsStatus::co2);
    readings("climate_temperature_celsius", "Temperatura medida en la sala, en grados Celsius.",
        [](const room &r) { return r.getTemp(); }, &ReadingsStatus::temperature);
    readings("climate_noise_decibels", "Ruido medido en la sala, en dB.", [](const room &r) { return r.getNoise(); },
        &ReadingsStatus::noise);
    m.family("climate_fan_ratio", "gauge", "Velocidad del ventilador de la sala, de 0 a 1.");
    for (int i = 0; i < rows.size(); ++i)
        m.sample("climate_fan_ratio", {{"room", ids.at(i)}}, model.at(rows.at(i)).getFanPercent() / 100.0);
    // The age tells a reading that went old; before the first one there is none.
    m.family("climate_reading_age_seconds", "gauge", "Segundos desde la última lectura válida de cada magnitud.");
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    static const char *const quantities[] = {"co2", "temperature", "noise"};
    for (int i = 0; i < rows.size(); ++i) {
        for (int q = 0; q < 3; ++q) {
            const qint64 last = liveRooms ? liveRooms->lastReadingEpochMs(rows.at(i), q) : -1;
            if (last >= 0)
                m.sample("climate_reading_age_seconds", {{"room", ids.at(i)}, {"quantity", quantities[q]}},
                    double(std::max<qint64>(nowMs - last, 0)) / 1000.0);
        }
    }

    // 1 while the room's CO2 alarm stands; an alarm that stands on without
    // a current reading still counts, but one that is off without one is unknown.
    if (model.alarmsEnabled()) {
        m.family("climate_alarm", "gauge", "Alarma de CO2 de la sala: 1 mientras está dada.");
        for (int i = 0; i < rows.size(); ++i) {
            const Co2Alarm &alarm = model.alarm(rows.at(i));
            if (alarm.isOn() || !alarm.noData)
                m.sample("climate_alarm", {{"room", ids.at(i)}}, alarm.isOn() ? 1 : 0);
        }
    }

    const auto counter = [&m](const char *name, const char *help, double value) {
        m.family(name, "counter", help);
        m.sample(name, value);
    };
    counter("climate_readings_taken_total", "Mensajes de los sensores tomados como lecturas.",
        liveRooms ? double(liveRooms->readingsTaken()) : 0);
    counter("climate_readings_refused_total", "Mensajes rechazados en los temas de salas conocidas.",
        liveRooms ? double(liveRooms->rejectedPayloads()) : 0);
    counter("climate_fan_commands_total", "Órdenes enviadas a los ventiladores.",
        liveRooms ? double(liveRooms->fanCommandsSent()) : 0);
    counter("climate_history_samples_written_total",
        "Muestras que el historial tomó (con PostgreSQL, también las retenidas).", double(counters.samplesWritten));
    m.family("climate_history_samples_held", "gauge", "Muestras retenidas mientras el servidor del historial no está.");
    m.sample("climate_history_samples_held", double(counters.samplesHeld));
    counter("climate_history_samples_dropped_total", "Muestras retenidas que se descartaron por falta de sitio.",
        double(counters.samplesDropped));
    m.family("climate_tick_duration_seconds", "histogram", "Duración de cada paso de 100 ms de las salas.");
    // Each tick counted in every bucket it fits: the counts are cumulative already.
    m.histogram("climate_tick_duration_seconds", counters.ticks.bounds, counters.ticks.counts,
        counters.ticks.sumSeconds, counters.ticks.count);
    return m.text();
}
