/* What yaml-cpp's objects call at start and exit in place of the standard streams' set-up
   (see LarkspanProgram.cmake): they include <iostream> but use no stream object, so the
   program starts without building the streams and the C++ locale they need. A translation
   unit that does use a stream keeps its own, real set-up. */
void larkspan_unused_stream_init(void *object);
void larkspan_unused_stream_fini(void *object);

void larkspan_unused_stream_init(void *object) {
    (void)object;
}

void larkspan_unused_stream_fini(void *object) {
    (void)object;
}
