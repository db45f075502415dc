# A continue of one thread with scheduler-locking on, while the other two
# (which it waits for) are stopped.
break all_started
continue
delete
set var permit = 1
thread 3
set scheduler-locking on
continue
