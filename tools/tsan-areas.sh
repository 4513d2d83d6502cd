# The test folders run under ThreadSanitizer: the engine, the links and the
# output, where the exchange thread meets the user-interface thread.
tsan_areas=(engine serial serial_link network weighing_log keyboard station settings)
