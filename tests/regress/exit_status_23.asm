; expect: status 23 letters OOOOOOOOOOOOOOOOOOOOOOO
; 23 erroneous lines: the status is 23, an ordinary outcome (the fuzzer
; reserves that exit code for leak reports and files such runs as crashes)
.DEVICE ZEV5602
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	FOO
	END
