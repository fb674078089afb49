// The MQTT session (filled in next).
