# Waiting for a child process without polling, under Python 2.7 and 3.
import threading


def communicate_within(child, timeout):
    """(out, err, hung): the child's output once it ends; a child still running
    after `timeout` seconds (a safety net, not a measure) is killed, hung True.
    Reading while waiting also keeps a talkative child from filling its pipes."""
    result = []
    reader = threading.Thread(target=lambda: result.append(child.communicate()))
    reader.daemon = True
    reader.start()
    reader.join(timeout)
    hung = reader.is_alive()
    if hung:
        child.kill()
        reader.join()
    out, err = result[0]
    return out, err, hung
