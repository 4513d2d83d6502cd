# The test folders run under ThreadSanitizer: the engine, the links and the
# output, where the exchange thread meets the user-interface thread, and the
# integrations, where the HTTP server's and MQTT's threads meet both.
tsan_areas=(engine serial serial_link network weighing_log keyboard station settings integration)
